#include "tarnwell/gui/styled_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tarnwell/gui/runtime/offscreen.h"

namespace tarnwell::gui {
namespace {

// Runs one off-screen frame with a full-window region and hands it to the check.
class GuiStyledTextFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = runtime::OffscreenRunner::create({400, 300});
    ASSERT_TRUE(r) << r.error().report();
    runner_ = std::move(*r);
    install_theme(runner_->ctx());
  }
  template <typename F>
  void in_frame(F&& check) {
    runner_->frame([&](Context& ctx) {
      Region region(ctx, Rect{{0, 0}, {400, 300}}, ctx.content_layer());
      check(ctx, region);
    });
  }
  // Horizontal extent of the textured quads added to the list since vtx_start.
  static std::pair<float, float> quad_extent(const ImDrawList& list, int vtx_start) {
    float lo = 1e9f, hi = -1e9f;
    for (int i = vtx_start; i < list.VtxBuffer.Size; ++i) {
      lo = std::min(lo, list.VtxBuffer[i].pos.x);
      hi = std::max(hi, list.VtxBuffer[i].pos.x);
    }
    return {lo, hi};
  }
  std::unique_ptr<runtime::OffscreenRunner> runner_;
};

TEST_F(GuiStyledTextFrame, PaintAtPutsTheAnchorPointOnTheBox) {
  in_frame([](Context&, Region& region) {
    StyledText t("Подключено", FontFamily::Jk700, 12.5f, palette()[22]);
    const Rect cc = t.paint_at(region, 200, 100, HAnchor::Center, VAnchor::Center);
    EXPECT_NEAR(cc.center().x, 200, 1e-3f);
    EXPECT_NEAR(cc.center().y, 100, 1e-3f);
    const Rect rc = t.paint_at(region, 300, 50, HAnchor::Right, VAnchor::Center);
    EXPECT_NEAR(rc.max.x, 300, 1e-3f);
    EXPECT_NEAR(rc.center().y, 50, 1e-3f);
    const Rect lb = t.paint_at(region, 10, 290, HAnchor::Left, VAnchor::Bottom);
    EXPECT_EQ(lb.min.x, 10);
    EXPECT_NEAR(lb.max.y, 290, 1e-3f);
    EXPECT_EQ(cc.size(), rc.size());
    EXPECT_GT(cc.width(), 50);
  });
}

TEST_F(GuiStyledTextFrame, RightAlignedTextWithAMaxWidthEndsAtTheBoxEdge) {
  in_frame([](Context& ctx, Region& region) {
    StyledText t = StyledText("ends here", FontFamily::Jk400, 12, palette()[12]).with_max_width(200).aligned(HAlign::Right);
    ImDrawList& list = *ctx.content_layer();
    const int before = list.VtxBuffer.Size;
    const Rect box = t.paint_at(region, 50, 20, HAnchor::Left, VAnchor::Top);
    EXPECT_EQ(box.width(), 200);  // the box is the max width, not the text
    auto [lo, hi] = quad_extent(list, before);
    EXPECT_LE(hi, box.max.x + 1);
    EXPECT_GT(hi, box.max.x - 3);
    EXPECT_GT(lo, box.min.x + 100);
  });
}

TEST_F(GuiStyledTextFrame, CentredTextWithAMaxWidthIsCentredInTheAllocation) {
  in_frame([](Context& ctx, Region& region) {
    StyledText t = StyledText("centre", FontFamily::Jk600, 13, palette()[8]).with_max_width(300).aligned(HAlign::Center);
    ImDrawList& list = *ctx.content_layer();
    const int before = list.VtxBuffer.Size;
    const Response r = t.show(region);
    EXPECT_EQ(r.rect.width(), 300);
    auto [lo, hi] = quad_extent(list, before);
    EXPECT_NEAR((lo + hi) / 2, r.rect.center().x, 1.5f);
  });
}

TEST_F(GuiStyledTextFrame, ShowAllocatesTheTextAndMovesTheCursor) {
  in_frame([](Context& ctx, Region& region) {
    StyledText t("Tarnwell", FontFamily::Jk700, 12, palette()[12], 0.12f);
    auto galley = t.lay_out(ctx);
    const Response r = t.show(region);
    EXPECT_EQ(r.rect.min, ImVec2(0, 0));
    EXPECT_EQ(r.rect.size(), galley->size());
    EXPECT_EQ(region.cursor().y, galley->size().y);
    EXPECT_FALSE(r.hovered);  // no pointer in an off-screen frame
  });
}

TEST_F(GuiStyledTextFrame, EmptyTextPaintsNothingButKeepsItsBox) {
  in_frame([](Context& ctx, Region& region) {
    ImDrawList& list = *ctx.content_layer();
    const int before = list.VtxBuffer.Size;
    StyledText empty("", FontFamily::Jk400, 13, palette()[8]);
    const Response left = empty.show(region);
    EXPECT_EQ(left.rect.width(), 0);
    const Response centred = empty.with_max_width(120).aligned(HAlign::Center).show(region);
    EXPECT_EQ(centred.rect.width(), 120);
    const Rect at = empty.paint_at(region, 40, 60, HAnchor::Center, VAnchor::Center);
    EXPECT_EQ(at, (Rect{{40, 60}, {40, 60}}));
    EXPECT_EQ(list.VtxBuffer.Size, before);
  });
}

TEST(GuiStyledText, TextBeforeFontsAreInstalledHasNoRows) {
  Context ctx;
  EXPECT_FALSE(ctx.has_fonts());
  auto g = StyledText("early", FontFamily::Jk400, 13, Color32::white()).lay_out(ctx);
  EXPECT_TRUE(g->empty());
}

TEST(GuiStyledText, BuilderStepsKeepAMinimumWidth) {
  StyledText t("x", FontFamily::Jk400, 13, Color32::white());
  EXPECT_EQ(t.with_max_width(0).max_width, 10.0f);
  EXPECT_EQ(with_ui_scale(0.875f, [&] { return t.truncated_at(3).max_width; }), 8.75f);
  EXPECT_EQ(t.with_max_width(55).max_width, 55.0f);
  EXPECT_TRUE(t.truncated_at(40).truncate);
}

TEST(GuiStyledText, LayoutJobCarriesEveryField) {
  StyledText t("Маршрут", FontFamily::Jk800, 26, Color32::hex(0x123456), -0.5f);
  t.line_height = 30;
  t = t.truncated_at(100).aligned(HAlign::Right);
  const text::LayoutJob job = t.layout_job();
  ASSERT_EQ(job.sections.size(), 1u);
  EXPECT_EQ(job.text, "Маршрут");
  EXPECT_EQ(job.sections[0].byte_start, 0u);
  EXPECT_EQ(job.sections[0].byte_end, job.text.size());
  EXPECT_EQ(job.sections[0].format.font, (FontId{26, FontFamily::Jk800}));
  EXPECT_EQ(job.sections[0].format.extra_letter_spacing, -0.5f);
  EXPECT_EQ(job.sections[0].format.line_height, 30.0f);
  EXPECT_EQ(job.sections[0].format.color, Color32::hex(0x123456));
  EXPECT_EQ(job.wrap.max_width, 100);
  EXPECT_EQ(job.wrap.max_rows, 1u);
  EXPECT_TRUE(job.wrap.break_anywhere);
  EXPECT_EQ(job.wrap.overflow_character, "\u2026");
  EXPECT_EQ(job.halign, HAlign::Right);

  const text::LayoutJob plain = StyledText("a", FontFamily::Jk400, 13, Color32::white()).layout_job();
  EXPECT_TRUE(std::isinf(plain.wrap.max_width));
  EXPECT_FALSE(plain.wrap.break_anywhere);
  EXPECT_GT(plain.wrap.max_rows, 1000u);
}

TEST(GuiStyledText, MonoSwitchesFamilyAndUpperCaseKeepsTheRest) {
  StyledText t("vpn", FontFamily::Jk600, 13, Color32::white(), 0.4f);
  EXPECT_EQ(t.mono(true).family, FontFamily::Mono700);
  EXPECT_EQ(t.mono(false).family, FontFamily::Mono400);
  EXPECT_EQ(t.mono(true).letter_spacing, 0.4f);
  EXPECT_EQ(t.upper_case().text, "VPN");
  EXPECT_EQ(StyledText("ёж", FontFamily::Jk600, 13, Color32::white()).upper_case().text, "ЁЖ");
}

}  // namespace
}  // namespace tarnwell::gui
