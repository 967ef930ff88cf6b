#include "tarnwell/gui/widgets/painters.h"

#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "golden.h"
#include "tarnwell/gui/runtime/offscreen.h"
#include "tarnwell/gui/screens/account_initials.h"
#include "tarnwell/gui/theme.h"
#include "tarnwell/gui/widgets/icons.h"

namespace tarnwell::gui {
namespace {

using testing::matches_golden;
using widgets::ChipStyle;
using widgets::FadeDirection;

class GuiPainters : public ::testing::Test {
 protected:
  void SetUp() override { make({300, 200}); }
  void make(ImVec2 size) {
    auto r = runtime::OffscreenRunner::create(size);
    ASSERT_TRUE(r) << r.error().report();
    runner_ = std::move(*r);
    size_ = size;
    install_theme(runner_->ctx());
  }
  template <typename F>
  void frame(F&& draw, double time = 0) {
    runner_->frame([&](Context& ctx) {
      Region region(ctx, Rect{{0, 0}, size_}, ctx.content_layer());
      draw(region);
    }, time);
  }
  std::unique_ptr<runtime::OffscreenRunner> runner_;
  ImVec2 size_;
};

// Disc clipped to a card ----------------------------------------------------

bool inside_rounded(const Rect& r, float radius, ImVec2 p, float eps = 0.01f) {
  if (p.x < r.min.x - eps || p.x > r.max.x + eps || p.y < r.min.y - eps || p.y > r.max.y + eps) return false;
  const float cx = std::clamp(p.x, r.min.x + radius, r.max.x - radius);
  const float cy = std::clamp(p.y, r.min.y + radius, r.max.y - radius);
  return std::hypot(p.x - cx, p.y - cy) <= radius + eps;
}

TEST(GuiRoundPath, CircleIsCutToTheRoundedCard) {
  const Rect card{{0, 0}, {200, 100}};
  // Wholly outside, beyond the right edge and beyond a rounded corner.
  EXPECT_TRUE(widgets::round_path_points(card, 20, 300, 50, 30).empty());
  EXPECT_TRUE(widgets::round_path_points(card, 20, -8, -8, 9).empty());  // in the corner's cut-away
  // Wholly inside: the whole 96-point circle, unchanged.
  const auto inside = widgets::round_path_points(card, 20, 100, 50, 30);
  ASSERT_EQ(inside.size(), 96u);
  EXPECT_NEAR(inside[0].x, 130, 1e-4);
  EXPECT_NEAR(inside[0].y, 50, 1e-4);
  EXPECT_NEAR(inside[24].y, 80, 1e-4);  // a quarter turn on: straight down on screen
  // Over the top-right corner: every point lies within the rounded card and part of the
  // outline runs along the corner's arc.
  const auto cut = widgets::round_path_points(card, 20, 200, 0, 60);
  ASSERT_GE(cut.size(), 3u);
  int on_arc = 0;
  for (ImVec2 p : cut) {
    EXPECT_TRUE(inside_rounded(card, 20, p)) << p.x << "," << p.y;
    const float d = std::hypot(p.x - 180, p.y - 20);
    if (p.x > 180 && p.y < 20 && std::fabs(d - 20) < 0.01f) ++on_arc;
  }
  EXPECT_GE(on_arc, 9);  // the arc's points within the circle
  // The corner's extreme point is cut away.
  for (ImVec2 p : cut) EXPECT_FALSE(p.x > 198 && p.y < 2);
}

TEST(GuiRoundPath, RadiusIsLimitedToHalfTheCard) {
  const Rect card{{10, 10}, {210, 50}};  // 200 x 40
  // A circle covering the whole card leaves the card's outline: a stadium of radius 20.
  const auto all = widgets::round_path_points(card, 100, 110, 30, 400);
  ASSERT_GE(all.size(), 40u);
  float min_x = 1e9, max_x = -1e9, min_y = 1e9, max_y = -1e9;
  for (ImVec2 p : all) {
    EXPECT_TRUE(inside_rounded(card, 20, p)) << p.x << "," << p.y;
    min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
  }
  EXPECT_NEAR(min_x, 10, 0.01);
  EXPECT_NEAR(max_x, 210, 0.01);
  EXPECT_NEAR(min_y, 10, 0.01);
  EXPECT_NEAR(max_y, 50, 0.01);
  // A circle wholly inside is untouched although the asked radius exceeds the card.
  EXPECT_EQ(widgets::round_path_points(card, 100, 110, 30, 15).size(), 96u);
}

// Radial disc ---------------------------------------------------------------

constexpr widgets::RadialStops test_stops = {{{0.1f, Color32::rgb(200, 0, 0)},
                                              {0.5f, Color32::rgb(0, 200, 0)},
                                              {0.9f, Color32::rgb(0, 0, 200)}}};

TEST(GuiRadialDisc, ColourFollowsTheDistanceFromTheFocalPoint) {
  const float cx = 100, cy = 100, r = 50;
  // dmax runs from the focal point (100, 80) to a bottom corner (50 or 150, 150).
  const float dmax = std::hypot(50.0f, 70.0f);
  auto at_d = [&](float d) { return widgets::radial_color({cx, cy - 0.4f * r + d * dmax}, cx, cy, r, test_stops); };
  EXPECT_EQ(at_d(0), Color32::rgb(200, 0, 0));      // before the first stop
  EXPECT_EQ(at_d(0.05f), Color32::rgb(200, 0, 0));
  EXPECT_EQ(at_d(0.3f), Color32::rgb(100, 100, 0));  // halfway between the first two
  EXPECT_EQ(at_d(0.5f), Color32::rgb(0, 200, 0));
  EXPECT_EQ(at_d(0.6f), Color32::rgb(0, 150, 50));
  EXPECT_EQ(at_d(0.9f), Color32::rgb(0, 0, 200));
  EXPECT_EQ(widgets::radial_color({cx + r, cy + r}, cx, cy, r, test_stops), Color32::rgb(0, 0, 200));  // D = 1
  // The centre lies 0.4 r below the focal point.
  const float dc = 0.4f * r / dmax;
  const float f = (dc - 0.1f) / 0.4f;
  EXPECT_EQ(widgets::radial_color({cx, cy}, cx, cy, r, test_stops),
            Color32::rgb(static_cast<std::uint8_t>(std::lround(200 - 200 * f)),
                         static_cast<std::uint8_t>(std::lround(200 * f)), 0));
  // Two stops at one position do not divide by zero.
  const widgets::RadialStops step = {{{0.0f, Color32::rgb(10, 10, 10)},
                                      {0.5f, Color32::rgb(20, 20, 20)},
                                      {0.5f, Color32::rgb(250, 250, 250)}}};
  EXPECT_EQ(widgets::radial_color({cx, cy - 0.4f * r + 0.5f * dmax}, cx, cy, r, step), Color32::rgb(20, 20, 20));
  EXPECT_EQ(widgets::radial_color({cx, cy - 0.4f * r + 0.51f * dmax}, cx, cy, r, step), Color32::rgb(250, 250, 250));
}

TEST(GuiRadialDisc, MeshHasTwentyNineRingsAndATransparentRim) {
  const auto mesh = widgets::radial_disc_mesh(60, 60, 40, {{{0, Color32::white()}, {0.5f, Color32::white()},
                                                             {1, Color32::white()}}});
  ASSERT_EQ(mesh.vertices.size(), 1u + 29 * 120);
  EXPECT_EQ(mesh.indices.size(), 120u * 3 + 28 * 120 * 6);
  for (std::uint32_t i : mesh.indices) ASSERT_LT(i, mesh.vertices.size());
  auto radius_of = [&](std::size_t ring) {
    const ImVec2 p = mesh.vertices[1 + (ring - 1) * 120].pos;
    return std::hypot(p.x - 60, p.y - 60);
  };
  EXPECT_NEAR(radius_of(1), 40.0f / 28, 1e-4);
  EXPECT_NEAR(radius_of(27), 40.0f * 27 / 28, 1e-4);
  EXPECT_NEAR(radius_of(28), 39.5f, 1e-4);
  EXPECT_NEAR(radius_of(29), 40.5f, 1e-4);
  for (std::size_t j = 0; j < 120; ++j) {
    EXPECT_EQ(mesh.vertices[1 + 28 * 120 + j].color, Color32::transparent());
    EXPECT_EQ(mesh.vertices[1 + 27 * 120 + j].color, Color32::white());
  }
}

TEST_F(GuiPainters, RadialDiscIsPaintedWithItsColours) {
  frame([&](Region& r) { widgets::paint_radial_disc(r.painter(), 100, 100, 50, test_stops); });
  const Image img = runner_->capture();
  auto close_to = [](const std::uint8_t* p, Color32 c, int tol) {
    return std::abs(p[0] - c.r) <= tol && std::abs(p[1] - c.g) <= tol && std::abs(p[2] - c.b) <= tol &&
           std::abs(p[3] - c.a) <= tol;
  };
  EXPECT_TRUE(close_to(img.pixel(100, 80), Color32::rgb(200, 0, 0), 2));  // the focal point
  const Color32 centre = widgets::radial_color({100.5f, 100.5f}, 100, 100, 50, test_stops);
  EXPECT_TRUE(close_to(img.pixel(100, 100), centre, 6));
  EXPECT_EQ(img.pixel(100, 152)[3], 0);  // outside the rim
  EXPECT_EQ(img.pixel(100, 148)[3], 255);
}

// Brand gradient --------------------------------------------------------------

TEST_F(GuiPainters, GradientRunsFromTheFirstBrandColourToTheSecond) {
  const Palette& p = palette();
  widgets::Mesh mesh;
  frame([&](Region& r) { mesh = widgets::gradient_mesh(r.painter(), Rect{{10, 10}, {110, 60}}, 0); });
  ASSERT_FALSE(mesh.vertices.empty());
  auto nearest = [&](ImVec2 q) {
    const MeshVertex* best = nullptr;
    for (const auto& v : mesh.vertices)
      if (v.color.a == 255 && (!best || std::hypot(v.pos.x - q.x, v.pos.y - q.y) <
                                            std::hypot(best->pos.x - q.x, best->pos.y - q.y)))
        best = &v;
    return best->color;
  };
  auto within = [](Color32 a, Color32 b, int tol) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol && a.a == b.a;
  };
  EXPECT_TRUE(within(nearest({10, 10}), p[34], 2));
  EXPECT_TRUE(within(nearest({110, 60}), p[35], 2));
  // The fringe outside the edge carries no colour at all.
  for (const auto& v : mesh.vertices) {
    if (v.pos.x < 10 || v.pos.y < 10) {
      EXPECT_EQ(v.color.a, 0);
    }
  }
}

// Signal bars and texts -----------------------------------------------------

TEST_F(GuiPainters, SignalBarsShowTheLevelInGreen) {
  const Palette& p = palette();
  frame([&](Region& r) {
    r.painter().rect_filled(r.max_rect(), 0, Color32::white());
    for (int level = 0; level <= 4; ++level) widgets::signal_bars(r, 10 + 40 * static_cast<float>(level), 50, level);
  });
  const Image img = runner_->capture();
  for (int level = 0; level <= 4; ++level) {
    for (int bar = 0; bar < 4; ++bar) {
      const std::uint8_t* px = img.pixel(10 + 40 * level + 5 * bar + 1, 48);
      const Color32 want = level > bar ? p[20] : p[16];
      EXPECT_NEAR(px[0], want.r, 2) << "level " << level << " bar " << bar;
      EXPECT_NEAR(px[1], want.g, 2) << "level " << level << " bar " << bar;
    }
    // Bar heights 6, 9, 12, 14 above the baseline.
    EXPECT_NE(img.pixel(10 + 40 * level + 5 * 3 + 1, 50 - 13)[1], 255);
    EXPECT_EQ(img.pixel(10 + 40 * level + 5 * 0 + 1, 50 - 7)[1], 255);
  }
}

TEST(GuiTexts, EyebrowIsUpperCaseFaintAndSpaced) {
  const auto t = widgets::eyebrow("Ваш план · plan");
  EXPECT_EQ(t.text, "ВАШ ПЛАН · PLAN");
  EXPECT_EQ(t.family, FontFamily::Jk700);
  EXPECT_FLOAT_EQ(t.size, 11);
  EXPECT_FLOAT_EQ(t.letter_spacing, 1.1f);
  EXPECT_EQ(t.color, palette()[14]);
  const auto small = with_ui_scale(0.875f, [] { return widgets::eyebrow("x"); });
  EXPECT_FLOAT_EQ(small.size, 11 * 0.875f);
  EXPECT_FLOAT_EQ(small.letter_spacing, 0.1f * 11 * 0.875f);
}

TEST(GuiTexts, InitialsOfTheAddress) {
  struct Case {
    const char* email;
    const char* initials;
  } cases[] = {
      {"anna.petrova@example.com", "AP"}, {"john@example.com", "JO"},     {"j@example.com", "J"},
      {"ivan_s-k+tag@example.com", "IS"}, {"..__@example.com", "TW"},     {"@example.com", "TW"},
      {"", "TW"},                         {"no-at-sign", "NA"},           {"анна.петрова@пример.рф", "АП"},
      {"ёж@example.com", "ЁЖ"},           {".x.@y", "X"},                 {"a@b@c", "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(screens::account::initials(c.email), c.initials) << c.email;
}

// Fades ---------------------------------------------------------------------

TEST(GuiFades, FadeQuadCarriesTheColourOnItsSide) {
  const Rect r{{0, 0}, {10, 20}};
  const Color32 c = Color32::premultiplied(10, 20, 30, 40);
  struct Case {
    FadeDirection d;
    bool lit[4];  // top-left, top-right, bottom-left, bottom-right
  } cases[] = {{FadeDirection::Left, {true, false, true, false}},
               {FadeDirection::Right, {false, true, false, true}},
               {FadeDirection::Top, {true, true, false, false}},
               {FadeDirection::Bottom, {false, false, true, true}}};
  for (const auto& k : cases) {
    const auto m = widgets::paint_fade_quad(r, k.d, c);
    ASSERT_EQ(m.vertices.size(), 4u);
    EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 2, 1, 3}));
    EXPECT_EQ(m.vertices[0].pos, r.min);
    EXPECT_EQ(m.vertices[3].pos, r.max);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(m.vertices[i].color, k.lit[i] ? c : Color32::transparent()) << static_cast<int>(k.d) << " " << i;
  }
}

TEST(GuiFades, BackgroundIsTheFramesFillsCompositedFromTheInside) {
  using F = std::optional<Color32>;
  const Color32 white = Color32::white(), half_black = Color32::premultiplied(0, 0, 0, 128);
  EXPECT_EQ(widgets::frame_background(std::vector<F>{}), Color32::transparent());
  EXPECT_EQ(widgets::frame_background(std::vector<F>{white, std::nullopt}), white);
  EXPECT_EQ(widgets::frame_background(std::vector<F>{white, half_black}), Color32::premultiplied(127, 127, 127, 255));
  // An opaque inner frame hides what lies outside it.
  EXPECT_EQ(widgets::frame_background(std::vector<F>{white, Color32::rgb(1, 2, 3), std::nullopt}), Color32::rgb(1, 2, 3));
  // Nothing opaque at all: the gathered colour stays translucent.
  EXPECT_EQ(widgets::frame_background(std::vector<F>{half_black, std::nullopt}), half_black);
  // Saturating sums.
  EXPECT_EQ(widgets::frame_background(std::vector<F>{Color32::rgb(255, 255, 255), Color32::premultiplied(200, 0, 0, 200)}),
            Color32::premultiplied(255, 55, 55, 255));
}

TEST(GuiFades, FadesAppearWhereContentIsHiddenAndGrowWithIt) {
  const Color32 bg = Color32::rgb(200, 100, 50);
  ScrollOutput area;
  area.inner_rect = Rect{{0, 0}, {100, 200}};
  area.content_size = {100, 150};
  const Rect clip{{-50, -50}, {500, 500}};
  EXPECT_TRUE(widgets::scroll_fades(area, clip, bg).empty());  // everything fits
  area.content_size = {100, 1000};
  area.offset = {0, 400};
  auto fades = widgets::scroll_fades(area, clip, bg);
  ASSERT_EQ(fades.size(), 2u);
  const float length = scroll_style.fade_length, strength = scroll_style.fade_strength;
  EXPECT_EQ(fades[0].vertices[0].pos, ImVec2(0, 0));
  EXPECT_EQ(fades[0].vertices[3].pos, ImVec2(100, length));
  EXPECT_EQ(fades[1].vertices[0].pos, ImVec2(0, 200 - length));
  EXPECT_EQ(fades[1].vertices[3].pos, ImVec2(100, 200));
  EXPECT_EQ(fades[0].vertices[0].color.a, static_cast<std::uint8_t>(255 * strength + 0.5f));
  // Near the top, the fade's opacity follows the hidden amount up to the fade length.
  std::uint8_t last = 0;
  for (float hidden : {1.0f, 5.0f, 10.0f, length}) {
    area.offset.y = hidden;
    fades = widgets::scroll_fades(area, clip, bg);
    ASSERT_EQ(fades.size(), 2u);
    const Color32 c = fades[0].vertices[0].color;
    EXPECT_EQ(c.a, static_cast<std::uint8_t>(255 * strength * std::min(1.0f, hidden / length) + 0.5f)) << hidden;
    EXPECT_EQ(c.r, static_cast<std::uint8_t>(200 * strength * std::min(1.0f, hidden / length) + 0.5f)) << hidden;
    EXPECT_GT(c.a, last);
    last = c.a;
  }
  area.offset.y = 3 * length;
  EXPECT_EQ(widgets::scroll_fades(area, clip, bg)[0].vertices[0].color.a, last);
  // Scrolled to the end: only the top fades. The clip narrows the visible rectangle.
  area.offset.y = 800;
  fades = widgets::scroll_fades(area, Rect{{0, 50}, {80, 150}}, bg);
  ASSERT_EQ(fades.size(), 1u);
  EXPECT_EQ(fades[0].vertices[0].pos, ImVec2(0, 50));
  EXPECT_EQ(fades[0].vertices[1].pos, ImVec2(80, 50));
}

TEST_F(GuiPainters, FramesAreSeenFromChildAndScrollRegions) {
  const Color32 card = Color32::rgb(10, 20, 30);
  std::vector<std::optional<Color32>> in_child, in_scroll;
  frame([&](Region& r) {
    Region outer = r.framed_child(Rect{{0, 0}, {300, 200}}, card);
    Region inner = outer.framed_child(Rect{{10, 10}, {290, 190}}, std::nullopt).child(Rect{{20, 20}, {280, 180}});
    in_child = inner.frame_fills();
    inner.scroll_area(Rect{{20, 20}, {280, 180}}, Context::make_id("frames"), {},
                      [&](Region& body) { in_scroll = body.frame_fills(); });
  });
  const std::vector<std::optional<Color32>> want = {card, std::nullopt};
  EXPECT_EQ(in_child, want);
  EXPECT_EQ(in_scroll, want);
  EXPECT_EQ(widgets::frame_background(in_scroll), card);
}

// A list in a card of the window colour, scrolled to its middle, beside one that fits.
void fading_scene(Region& root, std::optional<float> scroll_to) {
  const Palette& p = palette();
  root.painter().rect_filled(root.max_rect(), 0, p[32]);
  auto list = [&](const Rect& card_rect, int rows, ImGuiID id) {
    widgets::card(root.painter(), card_rect, 16);
    Region card = root.framed_child(card_rect, p[29]);
    ScrollOptions opts;
    opts.scroll_to_y = scroll_to;
    return widgets::fading_scroll_area(card, card_rect.shrink(0, 0, 12, 12), id, opts, [&](Region& body) {
      for (int i = 0; i < rows; ++i) {
        const float y = body.cursor().y;
        body.painter().rect_filled(Rect{{body.max_rect().min.x + 12, y + 4}, {body.max_rect().min.x + 188, y + 28}}, 6,
                                   i % 2 ? p[0] : p[20]);
        body.add_space(32);
      }
    });
  };
  list(Rect{{16, 16}, {216, 216}}, 20, Context::make_id("fade-long"));
  list(Rect{{232, 16}, {432, 216}}, 4, Context::make_id("fade-short"));
}

TEST_F(GuiPainters, FadingScrollAreaMatchesTheGolden) {
  make({448, 232});
  frame([](Region& r) { fading_scene(r, std::nullopt); });
  frame([](Region& r) { fading_scene(r, 200.0f); });
  frame([](Region& r) { fading_scene(r, std::nullopt); });
  EXPECT_TRUE(matches_golden("fading-scroll-area", runner_->capture()));
  // The short list shows its rows without a fade: its edge rows are pure green.
  const Image img = runner_->capture();
  const std::uint8_t* first_row = img.pixel(300, 16 + 12 + 6);
  EXPECT_NEAR(first_row[1], palette()[20].g, 2);
}

// Surfaces sheet ------------------------------------------------------------

TEST_F(GuiPainters, SurfacesMatchTheGolden) {
  make({480, 260});
  auto draw = [](Region& r) {
    const Palette& p = palette();
    r.painter().rect_filled(r.max_rect(), 0, p[32]);
    widgets::card(r.painter(), Rect{{16, 16}, {248, 120}}, 16);
    widgets::eyebrow("Your plan").paint_at(r, 32, 32, HAnchor::Left, VAnchor::Top);
    const ChipStyle styles[] = {ChipStyle::Accent, ChipStyle::Success, ChipStyle::Danger, ChipStyle::Neutral,
                                ChipStyle::Warning};
    const char* icons[] = {"zap", "check", "x", "settings", "bell"};
    for (int i = 0; i < 5; ++i) {
      const float x = 32 + 40 * static_cast<float>(i);
      widgets::icon_badge(r, Rect{{x, 56}, {x + 36, 92}}, styles[i], icons[i], 18, 12);
    }
    for (int level = 0; level <= 4; ++level) widgets::signal_bars(r, 32 + 24 * static_cast<float>(level), 112, level);
    // A gradient card with its decorative discs cut to the card.
    const Rect promo{{264, 16}, {464, 120}};
    widgets::paint_gradient(r, r.painter(), promo, 18);
    widgets::paint_round_path(r.painter(), promo, 18, 440, 20, 60, Color32::premultiplied(26, 26, 26, 26));
    widgets::paint_round_path(r.painter(), promo, 18, 276, 125, 40, Color32::premultiplied(20, 20, 20, 20));
    widgets::icon(r, "crown-fill", Rect{{280, 32}, {304, 56}}, Color32::white());
    widgets::paint_radial_disc(r.painter(), 80, 190, 50,
                               {{{0.0f, Color32::hex(0xB5A5F6)}, {0.6f, Color32::hex(0x8B74F0)},
                                 {1.0f, Color32::hex(0x6B4FE8)}}});
    widgets::card(r.painter(), Rect{{160, 150}, {464, 236}}, 60);  // radius beyond the half height
    widgets::paint_round_path(r.painter(), Rect{{160, 150}, {464, 236}}, 60, 470, 240, 50, p[6]);
  };
  frame(draw);
  frame(draw);
  EXPECT_TRUE(matches_golden("surfaces", runner_->capture()));
}

}  // namespace
}  // namespace tarnwell::gui
