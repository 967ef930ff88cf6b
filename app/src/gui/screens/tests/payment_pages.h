#pragma once
// The account, payment and redeem pages as the page scaffold lays them out, for tests:
// a card filled with the card background, the body at its top and, for pages with a
// footer, the footer in a strip at the bottom whose height is remembered from the frame
// before. Page sizes are those of the two layouts:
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
  Rect body;            // the body's part of the page
  Rect footer;          // the footer's strip; empty without a footer
  float body_used = 0;  // height the body allocated, its margins included
  float footer_used = 0;
};

// The page scaffold as the screens meet it: the body and the footer are handed the page
// width and frame their own inner margins.
class PageFrame {
 public:
  PageFrame(PageLook look, BodyStep body, BodyStep footer = {})
      : look_(look), body_(std::move(body)), footer_(std::move(footer)) {}

  void operator()(App& app, Region& region) {
    with_ui_scale(look_.scale(), [&] {
      const Rect page = region.max_rect();
      region.painter().rect_filled(page, 0, palette()[29]);
      const float footer_h = footer_ ? remembered_footer_ : 0.0f;
      const Rect body_rect{page.min, {page.max.x, page.max.y - footer_h}};
      Region body_region = region.child(body_rect);
      body_(app, body_region, page.width());
      geometry.body = body_rect;
      geometry.body_used = body_region.used_height();
      geometry.footer = Rect{};
      geometry.footer_used = 0;
      if (!footer_) return;
      const Rect strip{{page.min.x, body_rect.max.y}, page.max};
      Region footer_region = region.child(strip);
      footer_region.painter().line_segment({strip.min.x, strip.min.y + 0.5f}, {strip.max.x, strip.min.y + 0.5f}, 1,
                                           palette()[17]);
      footer_(app, footer_region, page.width());
      geometry.footer = strip;
      geometry.footer_used = footer_region.used_height();
      remembered_footer_ = std::ceil(geometry.footer_used);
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
