// The compact layout's bottom tab bar.
#include "tarnwell/gui/navigation.h"
#include "tarnwell/gui/pages.h"
#include "tarnwell/gui/styled_text.h"
#include "tarnwell/gui/widgets/icons.h"

namespace tarnwell::gui {

// Splits the bar's width evenly among the tabs, draws each one's icon and label in the colour of
// its state, and navigates only after the loop, so that a click cannot change which tab counts as
// active halfway through a frame.
void tab_bar(App& app, Region& region, const Rect& bar, float corner_radius) {
  const Palette& p = palette();
  const Painter& painter = region.painter();
  painter.rect_filled(bar, corner_radius, p[29], ImDrawFlags_RoundCornersBottom);
  painter.line_segment({bar.min.x, bar.min.y + 0.5f}, {bar.max.x, bar.min.y + 0.5f}, 1, p[17]);
  const std::vector<NavItem> tabs = tab_items(app);
  const float w = bar.width() / static_cast<float>(tabs.size());
  std::optional<Screen> chosen;
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    const float left = bar.min.x + static_cast<float>(i) * w;
    // The click area spans the tab's full width but only 6 to 60 below the bar's top, so
    // neighbours touch and a click above or below that band does nothing.
    const Rect tab{{left, bar.min.y + 6}, {left + w, bar.min.y + 60}};
    const Response r = region.interact(tab, Context::make_id("tab", i), Sense::Click);
    if (r.hovered) region.ctx().set_cursor(Cursor::PointingHand);
    const bool active = nav_item_active(tabs[i].screen, app.screen);
    const Color32 color = active ? p[0] : p[14];
    const float cx = left + w / 2;
    widgets::icon(region, tabs[i].icon, Rect{{cx - 12, bar.min.y + 12}, {cx + 12, bar.min.y + 36}}, color);
    StyledText(tabs[i].label, active ? FontFamily::Jk700 : FontFamily::Jk400, 11, color)
        .paint_at(region, cx, bar.min.y + 40, HAnchor::Center, VAnchor::Top);
    if (r.clicked) chosen = tabs[i].screen;
  }
  if (chosen) app.navigate(*chosen);
}

}  // namespace tarnwell::gui
