#pragma once
// The route, bypass and settings pages drawn as the page scaffold draws them, for screen
// tests: the card's fill, the body from the top, then the divider and the footer right
// below the body, at the wide card's scale (0.875, the card's width) or the compact one
// (1.0, 420 wide).
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "scene.h"
#include "tarnwell/gui/pages.h"
#include "tarnwell/gui/screens/page_layout.h"

namespace tarnwell::gui::testing {

struct PageShape {
  bool compact = false;
  float max_card_width = 560;  // of the wide card, before scaling
  float height = 760;
};

inline float page_width(const PageShape& s) { return s.compact ? 420.0f : s.max_card_width * 0.875f; }

// A page's body framed as its page() frames it, with the margins in unscaled points, the
// rectangles its show() returns kept in `rects`.
struct PageMargins {
  std::int8_t left, right, top, bottom;
};
template <class Rects, class Show>
PageStep framed_body(PageMargins m, Rects& rects, Show show) {
  return [m, &rects, show](App& app, Region& region) {
    const float width = region.available_width();
    screens::layout::framed(region, scaled_margin(m.left, m.right, m.top, m.bottom),
                            [&](Region& inner) { rects = show(app, inner, width); });
  };
}

class PageScene {
 public:
  PageScene(PageShape shape, SceneOptions options, PageStep body, std::optional<PageStep> footer = std::nullopt)
      : shape_(shape), scene_(sized(shape, std::move(options))), body_(std::move(body)), footer_(std::move(footer)) {}

  Scene& scene() { return scene_; }
  App& app() { return scene_.app(); }

  SceneStep step() {
    return [this](App& app, Region& region) { draw(app, region); };
  }
  void frame() { scene_.frame(step()); }
  Image render(int frames = 3) { return scene_.render(step(), frames); }
  // The image of the last frame drawn, without drawing another.
  Image last_image() { return scene_.render(step(), 0); }
  // A click on a control where the previous frame drew it.
  void click(const std::optional<Rect>& control) {
    ASSERT_TRUE(control.has_value()) << "the control is not drawn";
    scene_.click(step(), control->center());
  }
  void click_at(ImVec2 at) { scene_.click(step(), at); }
  void type_into(const std::optional<Rect>& field, std::string text) {
    click(field);
    scene_.frame(step(), off_screen, false, std::move(text));
  }
  void press(ImGuiKey key) { scene_.frame(step(), off_screen, false, {}, {key}); }
  std::vector<backend::BackendCommand> sent() { return scene_.sent(); }
  std::vector<store::Config>& saves() { return scene_.world.saves; }

  static inline const ImVec2 off_screen{-100, -100};

 private:
  static SceneOptions sized(const PageShape& shape, SceneOptions o) {
    o.size = {page_width(shape), shape.height};
    return o;
  }
  void draw(App& app, Region& region) {
    with_ui_scale(shape_.compact ? 1.0f : 0.875f, [&] {
      const Palette& p = palette();
      const Rect all = region.max_rect();
      region.painter().rect_filled(all, 0, p[29]);
      Region body = region.child(all);
      body_(app, body);
      if (!footer_) return;
      const float top = std::ceil(all.min.y + body.used_height());
      region.painter().line_segment({all.min.x, top + 0.5f}, {all.max.x, top + 0.5f}, 1, p[17]);
      Region foot = region.child(Rect{{all.min.x, top}, all.max});
      (*footer_)(app, foot);
    });
  }

  PageShape shape_;
  Scene scene_;
  PageStep body_;
  std::optional<PageStep> footer_;
};

// Commands of one kind among those queued.
inline std::size_t count_kind(const std::vector<backend::BackendCommand>& sent, std::string_view kind) {
  std::size_t n = 0;
  for (const auto& c : sent) n += backend::kind_name(c) == kind;
  return n;
}

// The golden variants of a page: both languages, both themes, wide and compact.
struct Look {
  i18n::Lang lang;
  bool dark;
  bool compact;
  std::string suffix() const {
    return std::string(lang == i18n::Lang::Ru ? "ru" : "en") + (dark ? "-dark" : "-light") +
           (compact ? "-compact" : "-wide");
  }
};
inline std::vector<Look> all_looks() {
  std::vector<Look> out;
  for (auto lang : {i18n::Lang::En, i18n::Lang::Ru})
    for (bool dark : {false, true})
      for (bool compact : {false, true}) out.push_back({lang, dark, compact});
  return out;
}

}  // namespace tarnwell::gui::testing
