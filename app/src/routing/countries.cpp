/*
 * Picks the home country from the setting, the UI language or a fixed fallback, and builds the
 * short list of countries to try. Codes are upper-cased on the way out, so callers can compare
 * them exactly. The overloads without a language list ask the platform for one and pass it on.
 */
#include "routing/countries.h"

#include "platform/ui_language.h"
#include "routing/text.h"

namespace tarnwell::routing {

namespace {

bool two_ascii_letters(std::string_view part) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return part.size() == 2 && letter(part[0]) && letter(part[1]);
}

}  // namespace

std::optional<std::string> locale_country(const std::vector<std::string>& languages) {
  if (languages.empty()) return std::nullopt;
  std::string_view name = languages.front();
  // The language part is skipped, so "ru" in "ru-RU" is never taken for a region and "en" alone
  // gives none.
  const auto sep = name.find_first_of("-_");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view rest = name.substr(sep + 1);
  while (true) {
    const auto next = rest.find_first_of("-_");
    const std::string_view part = rest.substr(0, next);
    // For "zh-Hans-cn", "Hans" has four letters and is passed over, then "cn" gives "CN".
    if (two_ascii_letters(part)) return ascii_upper(part);
    if (next == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(next + 1);
  }
}

std::optional<std::string> locale_country() { return locale_country(platform::system_ui_languages().preferred()); }

std::string home_country(const store::Config& config, const std::vector<std::string>& languages) {
  // Only the length is checked, so "x1" becomes "X1"; "DEU" falls through to the locale.
  if (config.home_country && config.home_country->size() == 2) return ascii_upper(*config.home_country);
  if (auto region = locale_country(languages)) return std::move(*region);
  return "RU";
}

std::string home_country(const store::Config& config) {
  return home_country(config, platform::system_ui_languages().preferred());
}

void push_country_code(std::vector<std::string>& list, std::string_view code) {
  if (code.empty()) return;
  std::string upper = ascii_upper(code);
  for (const auto& listed : list) {
    if (listed == upper) return;
  }
  list.push_back(std::move(upper));
}

std::vector<std::string> country_try_order(std::string_view first, const std::optional<std::string>& second,
                                           std::span<const std::string> others) {
  std::vector<std::string> order;
  push_country_code(order, first);
  if (second) push_country_code(order, *second);
  for (const auto& code : others) push_country_code(order, code);
  // Cut only after empties and repeats are gone, so they do not use up one of the four places.
  if (order.size() > 4) order.resize(4);
  return order;
}

}  // namespace tarnwell::routing
