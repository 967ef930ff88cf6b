/*
 * Turns the app's profile, config and plan label into display texts, each with a fallback for a
 * missing value.
 */
#include <string>

#include "../text/utf8.h"
#include "i18n/i18n.h"
#include "tarnwell/gui/screens/account_screen.h"
#include "tarnwell/gui/styled_text.h"

namespace tarnwell::gui::screens::account {

std::string account_email(const App& app) {
  // An email present in the profile wins over the config even when it is an empty string.
  if (app.profile && app.profile->email) return *app.profile->email;
  return app.config.email.value_or("");
}

std::string display_name(std::string_view email) {
  const std::string_view name = email.substr(0, email.find('@'));
  return name.empty() ? std::string("\u2014") : std::string(name);
}

std::string plan_name(const App& app) {
  if (app.profile && app.profile->plan && !app.profile->plan->name.empty()) return app.profile->plan->name;
  return std::string(i18n::tr(app.ui_language, "plan_free"));
}

// Decoding moves end past the first code point, which may take several bytes, so the split never
// cuts a character in two; the rest is copied unchanged.
std::string capitalise_first(std::string_view text) {
  if (text.empty()) return {};
  std::size_t end = 0;
  (void)utf8::decode(text, end);
  return to_upper_utf8(text.substr(0, end)) + std::string(text.substr(end));
}

std::string premium_description(const App& app) {
  const auto label = app.plan_label();
  return capitalise_first(label ? std::string_view(*label) : i18n::tr(app.ui_language, "unknown"));
}

}  // namespace tarnwell::gui::screens::account
