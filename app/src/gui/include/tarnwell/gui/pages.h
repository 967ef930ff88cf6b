#pragma once
// The window's content: the frame's layouts, the sidebar and tab bar, the page scaffold
// that the secondary screens share, and the dispatch from the current screen to its page.
#include <functional>
#include <string_view>

#include "tarnwell/gui/app.h"
#include "tarnwell/gui/region.h"

namespace tarnwell::gui {

// A drawing step of a page: its body or its footer.
using PageStep = std::function<void(App&, Region&)>;

// The current screen's page in the rectangle (a card in the wide layout, the whole
// rectangle in the compact one).
void show_screen(App& app, Region& region, const Rect& rect, bool compact);

// The page scaffold: a scrolling body and an optional fixed footer; the remembered heights
// and scroll positions are kept per salt and layout.
void screen_page(App& app, Region& region, const Rect& rect, std::string_view salt, bool compact,
                 float max_card_width, const PageStep& body, const PageStep* footer);

// The compact content of the five tab screens, drawn inside the frame's scroll area.
void compact_tab_page(const Rect& content, const Screen& screen, App& app, Region& region);

// The wide content pane of Home and Servers (inner margin 28 on every side).
void pane_page(const Rect& pane, App& app, Region& region);

// The sidebar of the wide layout with the pane of the current screen beside it.
void sidebar(App& app, Region& region, const Rect& content, float corner_radius);
// The compact layout's bottom tab bar.
void tab_bar(App& app, Region& region, const Rect& bar, float corner_radius);

}  // namespace tarnwell::gui
