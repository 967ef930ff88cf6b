#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>

#include "golden.h"
#include "tarnwell/gui/runtime/held_click.h"
#include "tarnwell/gui/runtime/offscreen.h"
#include "tarnwell/gui/styled_text.h"
#include "tarnwell/gui/widgets/controls.h"

namespace tarnwell::gui {
namespace {

using namespace widgets;

// Headless frames with a scripted pointer and keyboard over one scene.
class GuiControls : public ::testing::Test {
 protected:
  void SetUp() override { make({360, 240}); }
  void TearDown() override { DARK_THEME = false; }
  void make(ImVec2 size) {
    size_ = size;
    auto r = runtime::OffscreenRunner::create(size);
    ASSERT_TRUE(r) << r.error().report();
    runner_ = std::move(*r);
    install_theme(runner_->ctx());
  }
  template <typename F>
  void frame(F&& draw, ImVec2 pointer = {-100, -100}, bool down = false, std::string typed = {},
             std::vector<ImGuiKey> keys = {}, double dt = 0.05) {
    time_ += dt;
    runner_->frame_with_input(
        [&](Context& ctx) {
          Region root(ctx, Rect{{0, 0}, size_}, ctx.content_layer());
          root.painter().rect_filled(root.max_rect(), 0, palette()[29]);
          // Inset by 20 but clipped to the window, so halos and glows show around the controls.
          Region inner = root.child(Rect{{20, 20}, {size_.x - 20, size_.y - 20}}, root.max_rect());
          draw(inner);
        },
        time_, pointer, down, std::move(typed), std::move(keys));
  }
  // Press, hold across several frames and release at a point, as a hand does; returns the
  // response of the release frame.
  template <typename F>
  Response click(F&& draw, ImVec2 at) {
    Response r;
    for (const runtime::PointerStep& s : runtime::held_click(at)) frame([&](Region& g) { r = draw(g); }, s.at, s.down);
    return r;
  }
  ImGuiMouseCursor cursor() {
    ImGui::SetCurrentContext(runner_->ctx().imgui());
    return ImGui::GetMouseCursor();
  }
  std::unique_ptr<runtime::OffscreenRunner> runner_;
  ImVec2 size_;
  double time_ = 0;
};

TEST_F(GuiControls, EnabledButtonClicksAndShowsTheHandDisabledAndBusyOnesIgnoreThePointer) {
  struct Case {
    const char* name;
    bool primary, enabled, busy, clicks;
  };
  const Case cases[] = {
      {"button enabled", false, true, false, true},
      {"button disabled", false, false, false, false},
      {"primary enabled", true, true, false, true},
      {"primary disabled", true, false, false, false},
      {"primary busy", true, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto draw = [&](Region& g) {
      return c.primary ? primary_button(g, "Connect", std::nullopt, std::nullopt, c.enabled, c.busy)
                       : button(g, "Retry", ButtonKind::Accent, ButtonSize::Medium, std::nullopt, false, c.enabled);
    };
    const Response r = click(draw, {40, 35});
    EXPECT_EQ(r.clicked, c.clicks);
    (void)runner_->ctx().take_repaint_delay();
    frame(draw, {40, 35});
    EXPECT_EQ(cursor() == ImGuiMouseCursor_Hand, c.clicks);
    if (c.busy) {
      EXPECT_EQ(runner_->ctx().take_repaint_delay(), 0.0);  // the spinner keeps turning
    }
  }
}

// Icons go through the context's icon painter: tinted with the label colour, except the
// two brand marks, which keep their own colours.
TEST_F(GuiControls, ButtonIconsTakeTheLabelColourExceptBrandMarks) {
  std::vector<std::pair<std::string, Color32>> painted;
  runner_->ctx().set_icon_painter([&](const Painter&, std::string_view name, const Rect&, Color32 tint) {
    painted.emplace_back(std::string(name), tint);
  });
  frame([&](Region& g) {
    button(g, "Google", ButtonKind::Outline, ButtonSize::Medium, "google", false, true);
    button(g, "Brand", ButtonKind::Ghost, ButtonSize::Medium, "brand", false, true);
    button(g, "Copy", ButtonKind::Ghost, ButtonSize::Medium, "copy", false, true);
    button(g, "Copy", ButtonKind::Danger, ButtonSize::Medium, "copy", false, false);
    back_button(g);
  });
  ASSERT_EQ(painted.size(), 5u);
  EXPECT_EQ(painted[0].second, Color32::white());
  EXPECT_EQ(painted[1].second, Color32::white());
  EXPECT_EQ(painted[2], (std::pair<std::string, Color32>{"copy", palette()[0]}));
  EXPECT_EQ(painted[3].second, half_strength(Color32::white()));  // disabled: half strength
  EXPECT_EQ(painted[4], (std::pair<std::string, Color32>{"chevron-left", palette()[11]}));
}

TEST_F(GuiControls, DisabledButtonIsVeiledAndHoverChangesNothing) {
  auto shot = [&](bool enabled, ImVec2 pointer) {
    frame([&](Region& g) { button(g, "Retry", ButtonKind::Outline, ButtonSize::Large, std::nullopt, false, enabled); },
          pointer);
    return runner_->capture();
  };
  const Image rest = shot(false, {-100, -100});
  const Image hovered = shot(false, {30, 30});
  EXPECT_EQ(rest.rgba, hovered.rgba);  // no hover fill on a disabled button
  const Image live_hover = shot(true, {30, 30});
  const Image live_rest = shot(true, {-100, -100});
  EXPECT_NE(live_hover.rgba, live_rest.rgba);
}

TEST_F(GuiControls, ButtonSizesFollowTheStepTableAndFillWidthTakesTheRow) {
  Response small, medium, large, wide;
  frame([&](Region& g) {
    small = button(g, "Ok", ButtonKind::Ghost, ButtonSize::Small, std::nullopt, false, true);
    medium = button(g, "Ok", ButtonKind::Ghost, ButtonSize::Medium, std::nullopt, false, true);
    large = button(g, "Ok", ButtonKind::Ghost, ButtonSize::Large, std::nullopt, false, true);
    wide = button(g, "Ok", ButtonKind::Light, ButtonSize::Medium, "brand", true, true);
  });
  EXPECT_EQ(small.rect.height(), 2 * 8 + std::round(1.2f * 13));
  EXPECT_EQ(medium.rect.height(), 2 * 13 + 18);
  EXPECT_EQ(large.rect.height(), 2 * 16 + std::round(1.2f * 16));
  EXPECT_NEAR(large.rect.width() - medium.rect.width(), 2 * (28 - 22) + (StyledText("Ok", FontFamily::Jk600, 16, {}).lay_out(runner_->ctx())->size().x -
                                                                        StyledText("Ok", FontFamily::Jk600, 15, {}).lay_out(runner_->ctx())->size().x), 0.01);
  EXPECT_EQ(wide.rect.width(), size_.x - 40);
  Response p;
  frame([&](Region& g) { p = primary_button(g, "Go", std::nullopt, std::nullopt, true, false); });
  EXPECT_EQ(p.rect.height(), std::round(30 + 16 * 1.2f));
  EXPECT_EQ(p.rect.width(), size_.x - 40);
}

TEST_F(GuiControls, HalfStrengthAndTheDisabledPrimaryFill) {
  EXPECT_EQ(half_strength(Color32::premultiplied(255, 100, 3, 255)), Color32::premultiplied(128, 50, 2, 128));
  // Light palette: halfway from white to the accent #5B3FE4.
  EXPECT_EQ(mix(light_palette()[29], light_palette()[0], 0.5f), Color32::premultiplied(173, 159, 242, 255));
}

TEST_F(GuiControls, TextFieldPlaceholderShowsWhileEmptyAndPasswordMasksTyping) {
  const ImGuiID id = Context::make_id("signin-password");
  std::string secret;
  TextFieldOptions o;
  o.placeholder = "Password";
  o.password = true;
  TextEditResponse r;
  auto draw = [&](Region& g) { r = text_field(g, id, secret, 300, o); };
  auto placeholder_pixels = [&]() {
    const Image img = runner_->capture();
    const Color32 hint = palette()[14];
    int n = 0;
    for (int y = 25; y < 60; ++y)
      for (int x = 30; x < 200; ++x) {
        const std::uint8_t* px = img.pixel(x, y);
        n += std::abs(px[0] - hint.r) < 12 && std::abs(px[1] - hint.g) < 12 && std::abs(px[2] - hint.b) < 12;
      }
    return n;
  };
  frame(draw);
  EXPECT_GT(placeholder_pixels(), 20);
  EXPECT_EQ(r.rect.height(), 44);
  // Focus it with a click, then type.
  click([&](Region& g) { draw(g); return Response{}; }, {100, 40});
  EXPECT_TRUE(r.has_focus);
  EXPECT_EQ(cursor(), ImGuiMouseCursor_TextInput);
  frame(draw, {100, 40}, false, "hunter2");
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(secret, "hunter2");  // the buffer holds the text, only the drawing is masked
  frame(draw, {100, 40});
  EXPECT_LT(placeholder_pixels(), 5);
  // The masked drawing does not depend on the letters: another text of the same length looks the same.
  auto masked_shot = [&](std::string text) {
    std::string buf = std::move(text);
    frame([&](Region& g) { text_field(g, Context::make_id("pw-shot"), buf, 300, o); });
    return runner_->capture();
  };
  EXPECT_EQ(masked_shot("hunter2").rgba, masked_shot("abcdefg").rgba);
  TextFieldOptions plain = o;
  plain.password = false;
  std::string a = "hunter2", b = "abcdefg";
  frame([&](Region& g) { text_field(g, Context::make_id("plain"), a, 300, plain); });
  const Image pa = runner_->capture();
  frame([&](Region& g) { text_field(g, Context::make_id("plain"), b, 300, plain); });
  EXPECT_NE(pa.rgba, runner_->capture().rgba);
}

TEST_F(GuiControls, MultiLineFieldHeightAndErrorOutlineWhileFocused) {
  std::string text;
  TextFieldOptions o;
  o.rows = 4;
  o.font_size = 14;
  TextEditResponse r;
  frame([&](Region& g) { r = text_field(g, Context::make_id("msg"), text, 300, o); });
  EXPECT_EQ(r.rect.height(), 110);  // round(14 x 1.5 x 4 + 26)

  TextFieldOptions e;
  e.error = true;
  std::string email = "bad";
  const ImGuiID id = Context::make_id("email");
  auto draw = [&](Region& g) {
    r = text_field(g, id, email, 300, e);
    return Response{};
  };
  click(draw, {100, 40});
  ASSERT_TRUE(r.has_focus);
  const Image img = runner_->capture();
  // The frame's left edge in the danger colour, the halo outside it in the soft accent tint.
  const std::uint8_t* edge = img.pixel(20, 40);
  EXPECT_GT(edge[0] - edge[1], 60);  // red, not the focus colour
  const std::uint8_t* halo = img.pixel(18, 40);
  EXPECT_EQ(halo[0], palette()[6].r);
  EXPECT_EQ(halo[2], palette()[6].b);
}

// The box of pixels inside `area` that differ from the colour `ground`.
struct Ink {
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
  bool any() const { return right >= 0; }
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};
Ink ink_in(const Image& img, Rect area, Color32 ground) {
  Ink ink;
  for (int y = static_cast<int>(area.min.y); y < static_cast<int>(area.max.y); ++y)
    for (int x = static_cast<int>(area.min.x); x < static_cast<int>(area.max.x); ++x) {
      const std::uint8_t* px = img.pixel(x, y);
      if (std::abs(px[0] - ground.r) + std::abs(px[1] - ground.g) + std::abs(px[2] - ground.b) < 60) continue;
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
      ink.top = std::min(ink.top, y);
      ink.bottom = std::max(ink.bottom, y);
    }
  return ink;
}

// What is typed into a field is as large as a StyledText of the field's font size, at the
// sizes the screens use, and a masked field shows the bullets of its placeholder.
TEST_F(GuiControls, TypedTextHasTheFieldsFontSizeAndTheMaskIsThePlaceholdersBullet) {
  make({420, 200});
  const std::string word = "Hamburgefonstiv Ёжик";
  for (const float size : {13.0f, 14.0f, 15.0f, 16.0f}) {
    TextFieldOptions o;
    o.font_size = size;
    std::string typed = word;
    const StyledText label(word, FontFamily::Jk400, size, palette()[8]);
    auto draw = [&](Region& g) {
      text_field(g, Context::make_id("size"), typed, 360, o);
      label.paint_at(g, 34, 110, HAnchor::Left, VAnchor::Center);
    };
    frame(draw);
    frame(draw);  // the field's font is baked after the first frame
    const Image img = runner_->capture();
    const Ink field = ink_in(img, Rect{{24, 24}, {376, 60}}, palette()[29]);
    const Ink styled = ink_in(img, Rect{{24, 90}, {400, 130}}, palette()[29]);
    ASSERT_TRUE(field.any() && styled.any()) << size;
    EXPECT_NEAR(field.width(), styled.width(), 2) << size;
    EXPECT_NEAR(field.height(), styled.height(), 2) << size;  // hinting may move an accent by a pixel
  }

  // Eight typed letters, masked, beside an empty field with eight bullets as its placeholder.
  TextFieldOptions o;
  o.font_size = 15;
  o.password = true;
  o.placeholder = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
  std::string secret = "hunter2!", empty;
  auto draw = [&](Region& g) {
    text_field(g, Context::make_id("pw-typed"), secret, 360, o);
    g.add_space(20);
    text_field(g, Context::make_id("pw-empty"), empty, 360, o);
  };
  frame(draw);
  frame(draw);
  const Image img = runner_->capture();
  const Ink mask = ink_in(img, Rect{{24, 24}, {376, 60}}, palette()[29]);
  const Ink hint = ink_in(img, Rect{{24, 88}, {376, 124}}, palette()[29]);
  ASSERT_TRUE(mask.any() && hint.any());
  EXPECT_NEAR(mask.width(), hint.width(), 1);
  EXPECT_NEAR(mask.height(), hint.height(), 1);
  EXPECT_NEAR(mask.top - 24, hint.top - 88, 1);  // the same place in each field
}

// The 6-row message field wraps a long line at its width and keeps the text as typed, also
// when more is typed after a line has wrapped.
TEST_F(GuiControls, MultiLineFieldWrapsLongLinesAndKeepsTheText) {
  make({420, 260});
  TextFieldOptions o;
  o.rows = 6;
  o.font_size = 15;
  std::string text;
  const ImGuiID id = Context::make_id("message");
  auto draw = [&](Region& g) {
    text_field(g, id, text, 300, o);
    return Response{};
  };
  click(draw, {100, 50});
  const std::string first = "Соединение рвётся каждые пять минут, когда";
  const std::string second = " я подключаюсь к Франкфурту из дома";
  frame([&](Region& g) { draw(g); }, {100, 50}, false, first);
  frame([&](Region& g) { draw(g); }, {100, 50}, false, second);
  frame([&](Region& g) { draw(g); }, {100, 50});
  EXPECT_EQ(text, first + second);
  frame([&](Region& g) { draw(g); }, {-100, -100});  // the pointer leaves; the text stays shown
  const Image img = runner_->capture();
  // Rows of ink inside the field, each inside its width.
  int rows = 0;
  bool in_row = false;
  for (int y = 34; y < 20 + 161 - 13; ++y) {
    const Ink line = ink_in(img, Rect{{30, static_cast<float>(y)}, {316, static_cast<float>(y + 1)}}, palette()[29]);
    if (line.any() && !in_row) ++rows;
    in_row = line.any();
  }
  EXPECT_GE(rows, 2);
  EXPECT_EQ(text.find('\r'), std::string::npos);  // the soft breaks never reach the buffer
}

// A title too long for its row ends in an ellipsis before the row's trailing element, in the
// language whose texts run longest.
TEST_F(GuiControls, ActionRowTitleEndsBeforeTheTrailingElement) {
  make({380, 120});
  const std::string title = "Нужна другая страна? Проголосуйте за следующий сервер";
  const struct {
    const char* what;
    RowTrailing trailing;
    float trailing_width;  // from the row's right edge: what the title must stay clear of
  } cases[] = {
      {"chevron", RowTrailing::chevron(), 16 + 12},
      {"icon", RowTrailing::icon_named("external-link"), 16 + 12},
      {"toggle", RowTrailing::toggle(true), 44 + 12},
      {"nothing", RowTrailing::nothing(), 0},
  };
  for (const auto& c : cases) {
    frame([&](Region& g) {
      screens::account::action_row(g, 340, "globe", title, std::nullopt, ChipStyle::Accent, c.trailing);
    });
    const Image img = runner_->capture();
    // The title's own colour, right of where it must end: none.
    const Color32 ink = palette()[8];
    int right = -1;
    for (int y = 30; y < 70; ++y)
      for (int x = 68; x < 360; ++x) {
        const std::uint8_t* px = img.pixel(x, y);
        if (std::abs(px[0] - ink.r) < 40 && std::abs(px[1] - ink.g) < 40 && std::abs(px[2] - ink.b) < 40)
          right = std::max(right, x);
      }
    EXPECT_GT(right, 200) << c.what;  // the title is there, most of the row long
    EXPECT_LE(right, 20 + 340 - c.trailing_width) << c.what;
  }
}

// The text cursor is the theme's: 1.5 points of the accent, not ImGui's hairline in the text colour.
TEST_F(GuiControls, FocusedFieldDrawsTheAccentTextCursor) {
  std::string text;
  TextFieldOptions o;
  const ImGuiID id = Context::make_id("code");
  TextEditResponse r;
  auto draw = [&](Region& g) {
    r = text_field(g, id, text, 300, o);
    return Response{};
  };
  frame([&](Region& g) { draw(g); });
  click(draw, {100, 40});
  frame([&](Region& g) { draw(g); }, {100, 40}, false, {}, {}, 0.01);
  ASSERT_TRUE(r.has_focus);
  const Image img = runner_->capture();
  const Color32 accent = palette()[0], ink = palette()[8];
  int accent_cols = 0, ink_px = 0;
  for (int x = 30; x < 40; ++x) {
    const std::uint8_t* px = img.pixel(x, 42);
    // Anti-aliased over the white field: blue well above red, as the accent is.
    const bool is_accent = px[2] > 200 && px[2] - px[0] > 60 && std::abs(px[0] - accent.r) < 60;
    accent_cols += is_accent;
    ink_px += std::abs(px[0] - ink.r) < 30 && std::abs(px[1] - ink.g) < 30 && std::abs(px[2] - ink.b) < 30;
  }
  EXPECT_GE(accent_cols, 1);
  EXPECT_LE(accent_cols, 3);
  EXPECT_EQ(ink_px, 0);
}

TEST_F(GuiControls, ChipSizeAndActionRowToggleAndClick) {
  ImVec2 plain, with_icon;
  frame([&](Region& g) {
    plain = chip_size(g, "Premium", false);
    with_icon = chip_size(g, "Premium", true);
  });
  EXPECT_EQ(plain.y, 26);
  EXPECT_EQ(with_icon.x - plain.x, 18);
  EXPECT_EQ(plain.x, 22 + StyledText("Premium", FontFamily::Jk600, 12, {}).lay_out(runner_->ctx())->size().x);

  bool on = false;
  auto row = [&](Region& g) {
    return screens::account::action_row(g, 300, "shield", "Ad blocking", std::nullopt, ChipStyle::Accent,
                                        RowTrailing::toggle(on));
  };
  const Response r = click(row, {150, 50});
  EXPECT_TRUE(r.clicked);
  EXPECT_EQ(r.rect.height(), 64);
  on = true;
  // The track's colour follows the animated value: at 0.05 s of 0.16 it is still off-coloured.
  frame([&](Region& g) { row(g); }, {-100, -100});
  const Image early = runner_->capture();
  const std::uint8_t* track = early.pixel(298, 41);
  EXPECT_EQ(track[0], palette()[15].r);
  for (int i = 0; i < 4; ++i) frame([&](Region& g) { row(g); }, {-100, -100});
  const Image late = runner_->capture();
  const std::uint8_t* track_on = late.pixel(298, 41);
  EXPECT_EQ(track_on[0], palette()[0].r);
}

TEST_F(GuiControls, PageHeaderReportsTheBackClick) {
  bool back = false;
  auto draw = [&](Region& g) {
    back = page_header(g, "Devices", 26);
    return Response{};
  };
  click(draw, {40, 40});
  EXPECT_TRUE(back);
  click(draw, {200, 40});
  EXPECT_FALSE(back);
}

// Every control in its states, in both themes.
void widget_sheet(Region& g, double /*time*/) {
  const Palette& p = palette();
  auto row = [&](float h, auto&& fill) {
    Region line = g.child(Rect{g.cursor(), {g.max_rect().max.x, g.cursor().y + h}}, g.clip_rect());
    fill(line);
    g.add_space(h + 10);
  };
  auto across = [](Region& line, float w, auto&& draw) {
    Region cell = line.child(Rect{line.cursor(), {line.cursor().x + w, line.max_rect().max.y}}, line.clip_rect());
    draw(cell);
    line = line.child(Rect{{line.cursor().x + w + 8, line.max_rect().min.y}, line.max_rect().max}, line.clip_rect());
  };
  const ButtonKind kinds[] = {ButtonKind::Accent, ButtonKind::Outline, ButtonKind::Ghost, ButtonKind::Light, ButtonKind::Danger};
  for (bool enabled : {true, false})
    row(50, [&](Region& line) {
      for (auto k : kinds) across(line, 96, [&](Region& c) { button(c, "Retry", k, ButtonSize::Medium, std::nullopt, false, enabled); });
    });
  row(52, [&](Region& line) {
    across(line, 90, [&](Region& c) { button(c, "Small", ButtonKind::Accent, ButtonSize::Small, std::nullopt, false, true); });
    across(line, 130, [&](Region& c) { button(c, "Google", ButtonKind::Outline, ButtonSize::Medium, "google", false, true); });
    across(line, 130, [&](Region& c) { button(c, "Large", ButtonKind::Accent, ButtonSize::Large, "zap", false, true); });
    across(line, 140, [&](Region& c) { back_button(c); });
  });
  row(50, [&](Region& line) {
    across(line, 170, [&](Region& c) { primary_button(c, "Sign in", std::nullopt, "arrow-right", true, false); });
    across(line, 170, [&](Region& c) { primary_button(c, "Sign in", std::nullopt, std::nullopt, false, false); });
    across(line, 140, [&](Region& c) { primary_button(c, "Sign in", std::nullopt, std::nullopt, true, true); });
  });
  row(26, [&](Region& line) {
    for (auto s : {ChipStyle::Accent, ChipStyle::AccentStrong, ChipStyle::Outline, ChipStyle::Success, ChipStyle::Warning,
                   ChipStyle::Danger, ChipStyle::Neutral}) {
      const ImVec2 size = chip_size(line, "Chip", s == ChipStyle::Success);
      const Rect r = Rect::from_min_size(line.cursor(), size);
      paint_chip(line, r, "Chip", s, s == ChipStyle::Success ? std::optional<std::string_view>("check") : std::nullopt);
      line = line.child(Rect{{r.max.x + 8, line.max_rect().min.y}, line.max_rect().max}, line.clip_rect());
    }
  });
  static std::string empty, filled = "anna@example.com", bad = "anna@", pw = "hunter2", focused = "typing";
  static std::string multi = "Two lines\nof text";
  row(46, [&](Region& line) {
    TextFieldOptions o;
    o.placeholder = "you@example.com";
    o.icon = "mail";
    across(line, 200, [&](Region& c) { text_field(c, Context::make_id("sheet-empty"), empty, 200, o); });
    o.icon.reset();
    across(line, 200, [&](Region& c) { text_field(c, Context::make_id("sheet-filled"), filled, 200, o); });
    TextFieldOptions e = o;
    e.error = true;
    across(line, 200, [&](Region& c) { text_field(c, Context::make_id("sheet-error"), bad, 200, e); });
  });
  row(46, [&](Region& line) {
    TextFieldOptions o;
    o.password = true;
    o.alt_background = true;
    across(line, 200, [&](Region& c) { text_field(c, Context::make_id("sheet-pw"), pw, 200, o); });
    TextFieldOptions f;
    f.mono = true;
    across(line, 200, [&](Region& c) { text_field(c, Context::make_id("sheet-focus"), focused, 200, f); });
    TextFieldOptions m;
    m.rows = 2;
    m.height = 0;
    m.font_size = 13;
    across(line, 200, [&](Region& c) { text_field(c, Context::make_id("sheet-multi"), multi, 200, m); });
  });
  g.add_space(20);
  row(24, [&](Region& line) {
    float x = line.cursor().x + 12;
    for (auto [sel, solid] : {std::pair{false, false}, {true, true}, {true, false}}) {
      status_dot(line.painter(), x, line.max_rect().center().y, 20, sel, solid);
      x += 32;
    }
    spinner(line, {x + 8, line.max_rect().center().y}, 10, 2, p[0]);
  });
  row(64, [&](Region& line) { screens::account::action_row(line, 300, "globe", "Language", "English", ChipStyle::Accent, RowTrailing::chevron()); });
  row(64, [&](Region& line) { screens::account::action_row(line, 300, "shield", "Ad blocking", std::nullopt, ChipStyle::Success, RowTrailing::toggle(true)); });
  row(64, [&](Region& line) { screens::account::action_row(line, 300, "log-out", "Sign out", std::nullopt, ChipStyle::Danger, RowTrailing::nothing()); });
  row(40, [&](Region& line) { page_header(line, "Devices", 26); });
}

class GuiControlsGolden : public GuiControls, public ::testing::WithParamInterface<bool> {};

TEST_P(GuiControlsGolden, WidgetStatesMatchTheGolden) {
  DARK_THEME = GetParam();
  make({680, 760});
  install_theme(runner_->ctx());
  // Focus the mono field with a click, then hover the first accent button.
  const ImVec2 focus_at{300, 20 + 60 * 2 + 62 + 60 + 36 + 56 + 23};  // the mono field
  auto draw = [&](Region& g) { widget_sheet(g, time_); };
  for (bool down : {false, true, false}) frame(draw, focus_at, down);
  frame(draw, {60, 40});
  frame(draw, {60, 40}, false, {}, {}, 0.0001);
  EXPECT_TRUE(testing::matches_golden(GetParam() ? "widgets-dark" : "widgets-light", runner_->capture(), {12, 0.002}));
}

INSTANTIATE_TEST_SUITE_P(Gui, GuiControlsGolden, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace tarnwell::gui
