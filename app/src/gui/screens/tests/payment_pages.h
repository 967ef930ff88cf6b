#pragma once
// The account, payment and redeem pages as the page scaffold frames them, for tests:
// a card filled with the card background, the body under its inner margins and, for
// pages with a footer, the footer under its own margins in a strip at the bottom whose
// height is remembered from the frame before. Page sizes are those of the two layouts:
// the wide card (its maximum width x 0.875) and a compact window 420 wide.
#include <cmath>
#include <functional>
#include <string>

#include "scene.h"
#include "tarnwell/gui/widgets/painters.h"

namespace tarnwell::gui::testing {

using BodyStep = std::function<void(App&, Region&, float width)>;

struct PageLook {
  bool wide = false;
  bool dark = false;
  i18n::Lang lang = i18n::Lang::En;
  float max_card_width = 560;  // 640 for the account page

  float scale() const { return wide ? 0.875f : 1.0f; }
  float width() const { return wide ? max_card_width * 0.875f : 420.0f; }
  std::string name() const {
    return std::string(wide ? "wide" : "compact") + (lang == i18n::Lang::Ru ? "-ru" : "-en") + (dark ? "-dark" : "-light");
  }
};

inline SceneOptions page_scene_options(const PageLook& look, float height = 760) {
  SceneOptions o;
  o.size = {look.width(), height};
  o.dark = look.dark;
  o.lang = look.lang;
  return o;
}

// Where the last frame put things, for clicks.
struct PageGeometry {
  Rect body;          // inside the body's margins
  Rect footer;        // inside the footer's margins; empty without a footer
  float body_used = 0;  // height the body allocated below body.min
};

class PageFrame {
 public:
  PageFrame(PageLook look, BodyStep body, BodyStep footer = {})
      : look_(look), body_(std::move(body)), footer_(std::move(footer)) {}

  // The framed page over the whole region.
  void operator()(App& app, Region& region) {
    with_ui_scale(look_.scale(), [&] {
      const float s = ui_scale();
      const Rect page = region.max_rect();
      region.painter().rect_filled(page, 0, palette()[29]);
      const float footer_h = footer_ ? remembered_footer_ : 0.0f;
      const Rect body_rect{page.min, {page.max.x, page.max.y - footer_h}};
      const Margin bm = scaled_margin(20, 20, 16, 24);
      Region body_region = region.child(body_rect);
      body_region.add_space(bm.top);
      const ImVec2 at = body_region.cursor();
      Region inner = body_region.child(Rect{{at.x + bm.left, at.y}, {body_rect.max.x - bm.right, body_rect.max.y}});
      body_(app, inner, page.width());
      geometry.body = inner.max_rect();
      geometry.body_used = inner.used_height();
      geometry.footer = Rect{};
      if (!footer_) return;
      const Rect strip{{page.min.x, body_rect.max.y}, page.max};
      Region footer_region = region.child(strip);
      footer_region.painter().line_segment({strip.min.x, strip.min.y + 0.5f}, {strip.max.x, strip.min.y + 0.5f}, 1,
                                           palette()[17]);
      const Margin fm = scaled_margin(20, 20, 14, 14);
      const Rect fr{{strip.min.x + fm.left, strip.min.y + fm.top}, {strip.max.x - fm.right, strip.max.y}};
      Region footer_inner = footer_region.child(fr);
      footer_(app, footer_inner, page.width());
      geometry.footer = Rect{fr.min, {fr.max.x, fr.min.y + footer_inner.used_height()}};
      remembered_footer_ = std::ceil(fm.top + footer_inner.used_height() + fm.bottom);
      (void)s;
    });
  }

  PageGeometry geometry;

 private:
  PageLook look_;
  BodyStep body_, footer_;
  float remembered_footer_ = 80;
};

// The looks every screen's goldens are drawn in: each layout in each language and each theme.
inline std::vector<PageLook> golden_looks(float max_card_width) {
  std::vector<PageLook> out;
  for (bool wide : {true, false})
    for (auto lang : {i18n::Lang::En, i18n::Lang::Ru})
      for (bool dark : {false, true}) out.push_back(PageLook{wide, dark, lang, max_card_width});
  return out;
}

}  // namespace tarnwell::gui::testing
