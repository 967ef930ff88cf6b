#pragma once
// The server list: the wide grid in the content pane and the compact list page.
#include "tarnwell/gui/app.h"
#include "tarnwell/gui/region.h"

namespace tarnwell::gui::screens::servers {

// The wide body, drawn in the content pane beside the sidebar.
void grid_body(App& app, Region& region);
// The compact page: the body framed with margins 20, 20, 16, 24 (unscaled).
void page(App& app, Region& region);

}  // namespace tarnwell::gui::screens::servers
