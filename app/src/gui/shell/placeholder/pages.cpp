// Stands in for the navigation and the page scaffold while the tree has none of their
// files (CMake adds this file only then): the frame links and draws its own parts.
#include "tarnwell/gui/pages.h"

namespace tarnwell::gui {

void show_screen(App&, Region&, const Rect&, bool) {}
void screen_page(App&, Region&, const Rect&, std::string_view, bool, float, const PageStep&, const PageStep*) {}
void compact_tab_page(const Rect&, const Screen&, App&, Region&) {}
void pane_page(const Rect&, App&, Region&) {}
void sidebar(App&, Region&, const Rect&, float) {}
void tab_bar(App&, Region&, const Rect&, float) {}

}  // namespace tarnwell::gui
