#pragma once
// The building blocks of the server list: the compact body and header, the Test button, the region
// chips, one location (a row of the compact list or a card of the wide grid) and the vote
// row. The entry points the frame calls are in servers.h.
#include <string_view>

#include "platform/url_opener.h"
#include "tarnwell/gui/app.h"
#include "tarnwell/gui/region.h"
#include "tw_api/records.h"

namespace tarnwell::gui::screens::servers {

// The compact body at the given width: header, chips, count, rows and the vote row.
void show(float width, App& app, Region& region);
// The compact header: back button, title and the Test button at the right.
void header(App& app, Region& region);
// The Test button's width for the current language and ping state.
float test_button_width(App& app, Region& region);
// The Test button at the region's cursor; a click forces a fresh list and ping unless one
// is in flight.
void test_button(App& app, Region& region);
// What a click on the Test button does.
void run_test(App& app);
// The wrapping row of region chips; a click sets the region filter.
void region_chips(App& app, Region& region);
// One location, width by 60 at the region's cursor; true when clicked this frame.
bool location_row(App& app, Region& region, const tw_api::Country& country, float width, bool list_mode);
// The row that opens the vote page in the browser (through the given opener).
void vote_link(App& app, Region& region, float width);
void vote_link(App& app, Region& region, float width, platform::UrlOpener& opener);

}  // namespace tarnwell::gui::screens::servers
