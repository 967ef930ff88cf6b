/*
 * Turns the country list and the ping results into what the server screens show: which locations,
 * in what order and how each looks. The functions keep no state and leave their arguments
 * unchanged, so the screens can call them again every frame. Latency passes from the ping map
 * through an optional value, which keeps an unmeasured server distinct from one measured at zero.
 */
#include "tarnwell/gui/screens/servers_order.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "i18n/countries.h"

namespace tarnwell::gui {

// The result is one list sorted by displayed name, not split by region. Equal names keep their
// incoming order because the sort is stable.
std::vector<tw_api::Country> group_countries_by_region(const std::vector<tw_api::Country>& countries,
                                                       std::string_view region_filter, i18n::Lang lang) {
  std::vector<tw_api::Country> out;
  for (const auto& c : countries)
    if (region_filter == "all" || i18n::country_region(c.country) == region_filter) out.push_back(c);
  std::stable_sort(out.begin(), out.end(),
                   [lang](const tw_api::Country& a, const tw_api::Country& b) { return screens::servers::by_name(lang, a, b); });
  return out;
}

}  // namespace tarnwell::gui

namespace tarnwell::gui::screens::servers {

bool by_name(i18n::Lang lang, const tw_api::Country& a, const tw_api::Country& b) {
  // std::string compares its chars as unsigned bytes, then by length.
  return i18n::country_name(a.country, lang) < i18n::country_name(b.country, lang);
}

std::optional<std::uint32_t> measured_latency(const PingMap& pings, std::string_view code) {
  auto it = pings.find(std::string(code));
  if (it == pings.end()) return std::nullopt;
  return it->second;
}

// Unmeasured servers count as the largest value, so they sort last and tie with each other.
bool by_latency(const PingMap& pings, const tw_api::Country& a, const tw_api::Country& b) {
  constexpr std::uint32_t unmeasured = std::numeric_limits<std::uint32_t>::max();
  return measured_latency(pings, a.country).value_or(unmeasured) < measured_latency(pings, b.country).value_or(unmeasured);
}

// The limits are exclusive: 79 gives four bars, 80 gives three, 150 two and 250 one. Zero bars
// means no measurement.
LatencyLook latency_look(std::optional<std::uint32_t> ms) {
  if (!ms) return {"\xE2\x80\x94 ms", 14, 0};
  std::string text = fmt::format("{}ms", *ms);
  if (*ms < 80) return {std::move(text), 20, 4};
  if (*ms < 150) return {std::move(text), 23, 3};
  if (*ms < 250) return {std::move(text), 14, 2};
  return {std::move(text), 14, 1};
}

// "all" comes first even for an empty list, then the regions present in this fixed order. A
// country with a region outside the order is reachable only through "all".
std::vector<std::string> region_keys(const std::vector<tw_api::Country>& countries) {
  static constexpr std::array<std::string_view, 6> order{"americas", "europe", "asia", "middle_east", "africa", "oceania"};
  std::vector<std::string> keys{"all"};
  for (std::string_view region : order) {
    const bool present = std::any_of(countries.begin(), countries.end(),
                                     [&](const tw_api::Country& c) { return i18n::country_region(c.country) == region; });
    if (present) keys.emplace_back(region);
  }
  return keys;
}

// Adding 10 to the width accounts for the last card having no gap after it. A width of 620 gives
// 630 / 310, so 2 columns of 305. At least one column is returned.
GridColumns grid_columns(float width) {
  const int count = std::max(1, static_cast<int>(std::floor((width + 10) / 310)));
  const float card = std::floor((width - static_cast<float>(count - 1) * 10) / static_cast<float>(count));
  return {count, card};
}

std::string vote_url(std::string_view site_root, i18n::Lang lang) {
  return fmt::format("{}/vote/?lang={}", site_root, lang == i18n::Lang::Ru ? "ru" : "en");
}

}  // namespace tarnwell::gui::screens::servers
