#pragma once
// The sign-in page placed as the window frame places it, for screen tests: the card of the
// wide layout (440 wide, as high as the content measured in an earlier frame) or the whole
// compact area, a fading scroll area with the page's inner margins, and the screen inside.
#include <cmath>
#include <optional>
#include <string>

#include "scene.h"
#include "tarnwell/gui/screens/login.h"
#include "tarnwell/gui/screens/login_parts.h"
#include "tarnwell/gui/widgets/painters.h"

namespace tarnwell::gui::testing {

using screens::login::Control;

struct PageShape {
  bool compact = false;
  bool short_page = false;
};

// Content areas: 760 or 420 wide, taller or lower than 700.
inline ImVec2 area_size(PageShape s) { return {s.compact ? 420.0f : 760.0f, s.short_page ? 660.0f : 760.0f}; }

class LoginPage {
 public:
  explicit LoginPage(PageShape shape = {}, SceneOptions options = {}) : shape_(shape), scene_(with_size(shape, options)) {}

  Scene& scene() { return scene_; }
  App& app() { return scene_.app(); }
  // Where the control was on the last whole frame; none when it was not drawn.
  std::optional<Rect> placed(Control control) const {
    return scene_.controls().rect_of(screens::login::control_id(control));
  }

  SceneStep step() {
    return [this](App& app, Region& region) { draw(app, region); };
  }

  void frame() { scene_.frame(step()); }
  Image render(int frames = 3) { return scene_.render(step(), frames); }
  // Clicks a control where it is once the card's height has settled.
  void click(Control control) {
    frame();
    frame();
    const std::optional<Rect> at = placed(control);
    ASSERT_TRUE(at.has_value()) << "the control is not drawn";
    scene_.click(step(), at->center());
  }
  // Focuses a field with a click and types into it.
  void type_into(Control field, std::string text) {
    click(field);
    scene_.frame(step(), off_screen, false, std::move(text));
  }
  void press(ImGuiKey key) { scene_.frame(step(), off_screen, false, {}, {key}); }

  static inline const ImVec2 off_screen{-100, -100};

 private:
  static SceneOptions with_size(PageShape shape, SceneOptions o) {
    o.size = area_size(shape);
    if (o.fixture_screen == "home") o.fixture_screen = "login";
    return o;
  }

  void draw(App& app, Region& region) {
    const Palette& p = palette();
    const Rect area = region.max_rect();
    const bool low = area.height() < 700;
    Rect page = area;
    if (shape_.compact) {
      region.painter().rect_filled(area, 0, p[29]);
    } else {
      region.painter().rect_filled(area, 0, p[32]);
      const float h = std::min(card_height_, area.height() - (low ? 32.0f : 56.0f));
      const ImVec2 c = area.center();
      page = Rect{{c.x - 220, c.y - h / 2}, {c.x + 220, c.y + h / 2}};
      widgets::paint_shadow(region.painter(), page, 18);
      region.painter().rect_filled(page, 18, p[29]);
      region.painter().rect_stroke(page, 18, 1, p[16]);
    }
    screens::login::LoginContext context;
    context.page_width = page.width();
    context.page = page;
    context.top_margin = low ? 22 : 36;
    context.bottom_margin = low ? 18 : 24;
    context.app = &app;
    context.compact = shape_.compact;
    context.short_page = low;
    float needed = 0;
    Region inside = region.framed_child(page, p[29]);
    widgets::fading_scroll_area(inside, page, Context::make_id("login-test-page"), {}, [&](Region& content) {
      content.add_space(context.top_margin);
      const ImVec2 at = content.cursor();
      Region column = content.child(Rect{{at.x + 24, at.y}, {at.x + page.width() - 24, at.y + 1e6f}},
                                    content.clip_rect());
      screens::login::show(context, column);
      content.add_space(column.used_height() + context.bottom_margin);
      needed = content.used_height();
    });
    if (!shape_.compact && std::abs(std::ceil(needed) - card_height_) > 0.5f) card_height_ = std::ceil(needed);
  }

  PageShape shape_;
  Scene scene_;
  float card_height_ = 560;
};

}  // namespace tarnwell::gui::testing
