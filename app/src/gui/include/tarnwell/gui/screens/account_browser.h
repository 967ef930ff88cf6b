#pragma once
// Opening a page of the web in the default browser from a screen.
#include <string>
#include <string_view>

#include "tarnwell/gui/app.h"

namespace tarnwell::gui::screens::account {

// The service's web site (the backend's compiled_site_origin): its origin
// without a final "/", the address of its home page, and the host name shown for it.
std::string_view site_origin();
std::string website_url();
std::string_view website_host();

// Opens the URL when it is an absolute https address; anything else (a link from the
// service that could name a file or a program) is not opened and is logged. A failure of
// the browser is logged and otherwise ignored.
void open_in_browser(App& app, std::string_view url);

}  // namespace tarnwell::gui::screens::account
