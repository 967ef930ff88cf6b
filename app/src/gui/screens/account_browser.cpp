/*
 * Derives a page URL and a bare host from the compiled-in site origin, and passes https links to
 * the app's URL opener, where a refused or failed link only leaves a warning.
 */
#include "tarnwell/gui/screens/account_browser.h"

#include "backend/site_origin.h"
#include "platform/url_opener.h"
#include "tw/log.h"

namespace tarnwell::gui::screens::account {

std::string_view site_origin() { return backend::compiled_site_origin(); }

std::string website_url() { return std::string(site_origin()) + "/"; }

std::string_view website_host() {
  std::string_view host = site_origin();
  host.remove_prefix(host.find("://") == std::string_view::npos ? 0 : host.find("://") + 3);
  return host;
}

void open_in_browser(App& app, std::string_view url) {
  if (!platform::is_absolute_https(url)) {
    TW_WARN("tarnwell::gui::screens", "not opening a link that is not an absolute https address: {:?}", url);
    return;
  }
  const auto& open = app.services().open_url;
  if (!open) return;
  if (auto st = open(url); !st) TW_WARN("tarnwell::gui::screens", "open {}: {}", url, st.error().report());
}

}  // namespace tarnwell::gui::screens::account
