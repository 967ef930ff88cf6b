// The sidebar of the wide layout: brand, navigation list, promotion card and status line,
// with the pane of the current screen beside it.
#include <optional>
#include <string>

#include "i18n/i18n.h"
#include "tarnwell/gui/navigation.h"
#include "tarnwell/gui/pages.h"
#include "tarnwell/gui/styled_text.h"
#include "tarnwell/gui/widgets/icons.h"
#include "tarnwell/gui/widgets/painters.h"
#include "version.h"

namespace tarnwell::gui {

namespace {

// Paints the sidebar and, beside it, the pane of the current screen, and turns a click in the list
// into navigation. sidebar() splits the content in two, fills both halves, draws the sidebar from
// a child region and the pane last. The running y ties the steps together: nav_list moves it from
// 60 below the content's top to the list's end, and promo_card receives that end, so the list has
// to be drawn first. A chosen screen is applied once the sidebar is drawn, so the pane shows it in
// the same frame and the list's highlight follows in the next.
constexpr float sidebar_width = 232;

void brand_block(const App& app, Region& region, const Rect& s, const Rect& q) {
  const Palette& p = palette();
  widgets::icon(region, "brand", Rect{{s.min.x + 18, q.min.y + 16}, {s.min.x + 50, q.min.y + 48}}, Color32::white());
  const StyledText brand(std::string(i18n::tr(app.ui_language, "app_name")), FontFamily::Jk800, 14, p[8]);
  const StyledText plan(sidebar_plan_label(app), FontFamily::Jk600, 11, app.is_premium() ? p[0] : p[13]);
  const float plan_h = plan.lay_out(region.ctx())->size().y;
  // Centres the two text rows as one block on the icon's middle, 32 below the content's top. The
  // name row counts as 15.4 high and the plan row as measured: with plan_h 13.4 the block is 28.8
  // high, so top is 17.6 below, the name is centred at 25.3 and the plan runs from 33 to 46.4.
  const float top = q.min.y + 32 - (plan_h + 15.4f) / 2;
  brand.paint_at(region, s.min.x + 60, top + 7.7f, HAnchor::Left, VAnchor::Center);
  plan.paint_at(region, s.min.x + 60, top + 15.4f, HAnchor::Left, VAnchor::Top);
}

// Draws the items from y and returns the screen a click chose, with the list's end.
std::optional<Screen> nav_list(const App& app, Region& region, const Rect& s, float& y) {
  const Palette& p = palette();
  std::optional<Screen> chosen;
  for (const NavItem& item : sidebar_items(app)) {
    if (item.section) {
      // A section label pushes its own item and those after it down by 16, its painted height and
      // 6 more.
      y += 16;
      const StyledText label = StyledText(*item.section, FontFamily::Jk700, 10, p[14], 1.2f).upper_case();
      const Rect box = label.paint_at(region, s.min.x + 22, y, HAnchor::Left, VAnchor::Top);
      y += box.height() + 6;
    }
    const Rect rect{{s.min.x + 12, y}, {s.min.x + 220, y + 38}};
    // The id comes from the icon name, so two items with the same icon would share one id.
    const Response r = region.interact(rect, Context::make_id("nav-" + std::string(item.icon)), Sense::Click);
    if (r.hovered) region.ctx().set_cursor(Cursor::PointingHand);
    const bool active = nav_item_active(item.screen, app.screen);
    if (active) region.painter().rect_filled(rect, 10, p[5]);
    else if (r.hovered) region.painter().rect_filled(rect, 10, p[18]);
    const float cy = rect.center().y;
    widgets::icon(region, item.icon, Rect{{s.min.x + 22, cy - 9}, {s.min.x + 40, cy + 9}}, active ? p[0] : p[13]);
    StyledText(item.label, active ? FontFamily::Jk700 : FontFamily::Jk600, 13, active ? p[2] : p[11])
        .paint_at(region, s.min.x + 50, cy, HAnchor::Left, VAnchor::Center);
    if (item.badge)
      StyledText(*item.badge, FontFamily::Jk600, 12, p[14]).paint_at(region, s.min.x + 210, cy, HAnchor::Right,
                                                                     VAnchor::Center);
    if (r.clicked) chosen = item.screen;
    y += 38;
  }
  return chosen;
}

void status_line(const App& app, Region& region, const Rect& s, const Rect& q) {
  const Palette& p = palette();
  const float cy = q.max.y - 24, dot_x = s.min.x + 22;
  std::string_view key;
  switch (app.conn.kind) {
    case ShownConn::Kind::Connected:
      // The wide disc goes first, so the smaller dot lands on top and the rest shows as a ring.
      region.painter().circle_filled({dot_x, cy}, 7, p[21]);
      region.painter().circle_filled({dot_x, cy}, 4, p[20]);
      key = "home_status_eyebrow_connected";
      break;
    case ShownConn::Kind::Connecting:
      region.painter().circle_filled({dot_x, cy}, 4, p[1]);
      key = "home_status_eyebrow_connecting";
      break;
    case ShownConn::Kind::Disconnected:
      region.painter().circle_filled({dot_x, cy}, 4, p[15]);
      key = "home_status_eyebrow_disconnected";
      break;
  }
  StyledText(std::string(i18n::tr(app.ui_language, key)), FontFamily::Jk600, 12, p[13])
      .paint_at(region, s.min.x + 34, cy, HAnchor::Left, VAnchor::Center);
  StyledText("v" + std::string(kVersion), FontFamily::Mono400, 11, p[14])
      .paint_at(region, s.min.x + 214, cy, HAnchor::Right, VAnchor::Center);
}

}  // namespace

void sidebar(App& app, Region& region, const Rect& content, float corner_radius) {
  const Palette& p = palette();
  const Rect& q = content;
  const Rect s{q.min, {q.min.x + sidebar_width, q.max.y}};
  const Painter& painter = region.painter();
  painter.rect_filled(s, corner_radius, p[33], ImDrawFlags_RoundCornersBottomLeft);
  // A line one point wide is centred on its coordinates, so the half point keeps it within the
  // sidebar's last column instead of straddling the pane.
  painter.line_segment({s.max.x - 0.5f, q.min.y}, {s.max.x - 0.5f, q.max.y}, 1, p[17]);
  const Rect pane{{s.max.x, q.min.y}, q.max};
  painter.rect_filled(pane, corner_radius, p[32], ImDrawFlags_RoundCornersBottomRight);

  {
    Region side = region.framed_child(s, p[33]);
    brand_block(app, side, s, q);
    float y = q.min.y + 60;
    const std::optional<Screen> chosen = nav_list(app, side, s, y);
    status_line(app, side, s, q);
    promo_card(app, side, s, q, y);
    // Applied after the list, so the list is not drawn over a changing screen.
    if (chosen) app.navigate(*chosen);
  }

  Region pane_region = region.framed_child(pane, p[32]);
  // Read after the navigation above, so a click in the list already decides which pane is drawn
  // here.
  const Screen::Kind kind = app.screen.kind;
  if (kind == Screen::Kind::Home || kind == Screen::Kind::Servers) {
    // Home and Servers get separate ids, so neither takes over the other's scroll state.
    const ImGuiID id = Context::make_id("pane-scroll", kind == Screen::Kind::Home ? 1 : 0);
    widgets::fading_scroll_area(pane_region, pane, id, {}, [&](Region& r) { pane_page(pane, app, r); });
  } else {
    show_screen(app, pane_region, pane.shrink(28, 28, 28, 28), false);
  }
}

}  // namespace tarnwell::gui
