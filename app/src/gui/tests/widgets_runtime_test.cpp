#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tarnwell/gui/region.h"
#include "tarnwell/gui/runtime/offscreen.h"
#include "tarnwell/gui/styled_text.h"

namespace tarnwell::gui {
namespace {

class GuiRuntimeWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = runtime::OffscreenRunner::create({300, 200});
    ASSERT_TRUE(r) << r.error().report();
    runner_ = std::move(*r);
    install_theme(runner_->ctx());
  }
  template <typename F>
  void frame(F&& draw, std::string typed = {}, std::vector<ImGuiKey> keys = {}) {
    time_ += 0.05;
    runner_->frame_with_input([&](Context& ctx) {
      Region region(ctx, Rect{{0, 0}, {300, 200}}, ctx.content_layer());
      draw(region);
    }, time_, ImVec2(-1000, -1000), false, std::move(typed), std::move(keys));
  }
  std::unique_ptr<runtime::OffscreenRunner> runner_;
  double time_ = 0;
};

TEST_F(GuiRuntimeWidgets, TextEditTakesTypedTextAndSubmitsOnEnter) {
  std::string email;
  TextEditOptions opts;
  opts.hint = "you@example.com";
  const ImGuiID id = Context::make_id("signin-email");
  const Rect field{{10, 10}, {250, 30}};
  TextEditResponse last;
  opts.request_focus = true;
  frame([&](Region& r) { last = r.text_edit(field, id, email, opts); });
  opts.request_focus = false;
  frame([&](Region& r) { last = r.text_edit(field, id, email, opts); });
  EXPECT_TRUE(last.has_focus);
  frame([&](Region& r) { last = r.text_edit(field, id, email, opts); }, "анна@пример.рф");
  EXPECT_TRUE(last.changed);
  EXPECT_EQ(email, "анна@пример.рф");
  frame([&](Region& r) { last = r.text_edit(field, id, email, opts); }, {}, {ImGuiKey_Backspace});
  EXPECT_EQ(email, "анна@пример.р");
  frame([&](Region& r) { last = r.text_edit(field, id, email, opts); }, {}, {ImGuiKey_Enter});
  EXPECT_TRUE(last.lost_focus);
  EXPECT_TRUE(last.enter_pressed);
  EXPECT_FALSE(last.has_focus);
  frame([&](Region& r) { last = r.text_edit(field, id, email, opts); }, "x");
  EXPECT_EQ(email, "анна@пример.р");  // no focus, no typing
}

TEST_F(GuiRuntimeWidgets, PasswordFieldMasksWhatItDraws) {
  std::string secret = "hunter2", other = "abcdefg";
  TextEditOptions opts;
  opts.password = true;
  int drawn_secret = 0, drawn_other = 0;
  frame([&](Region& r) {
    ImDrawList& list = *r.painter().draw_list();
    const int before = list.VtxBuffer.Size;
    r.text_edit(Rect{{10, 10}, {250, 30}}, Context::make_id("pw", 1), secret, opts);
    drawn_secret = list.VtxBuffer.Size - before;
    const int mid = list.VtxBuffer.Size;
    r.text_edit(Rect{{10, 40}, {250, 60}}, Context::make_id("pw", 2), other, opts);
    drawn_other = list.VtxBuffer.Size - mid;
  });
  // Seven identical mask glyphs whatever the letters.
  EXPECT_GT(drawn_secret, 0);
  EXPECT_EQ(drawn_secret, drawn_other);
}

TEST_F(GuiRuntimeWidgets, ScrollAreaReportsContentAndOffset) {
  const ImGuiID id = Context::make_id("page", 0);
  ScrollOutput out;
  auto body = [](Region& content) {
    for (int i = 0; i < 20; ++i) {
      StyledText(fmt::format("Row {}", i), FontFamily::Jk400, 13, palette()[8]).show(content);
      content.add_space(12);
    }
  };
  float first_row_y = 0;
  frame([&](Region& r) {
    out = r.scroll_area(Rect{{0, 0}, {300, 150}}, id, {}, [&](Region& c) {
      first_row_y = c.cursor().y;
      body(c);
    });
  });
  EXPECT_GT(out.content_size.y, 400);
  EXPECT_EQ(out.offset.y, 0);
  EXPECT_EQ(first_row_y, 0);
  EXPECT_EQ(out.inner_rect.min, ImVec2(0, 0));
  EXPECT_LE(out.inner_rect.height(), 150);
  ScrollOptions to;
  to.scroll_to_y = 120;
  frame([&](Region& r) { out = r.scroll_area(Rect{{0, 0}, {300, 150}}, id, to, body); });
  frame([&](Region& r) {
    out = r.scroll_area(Rect{{0, 0}, {300, 150}}, id, {}, [&](Region& c) {
      first_row_y = c.cursor().y;
      body(c);
    });
  });
  EXPECT_EQ(out.offset.y, 120);
  EXPECT_EQ(first_row_y, -120);  // the content moved up by the offset
}

}  // namespace
}  // namespace tarnwell::gui
