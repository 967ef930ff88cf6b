#pragma once
// What the server list shows and in which order: the region filter, the name and latency
// orders, the region chips present, the latency look of a row, the grid's columns and the
// vote page's address. Nothing here draws.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/lang.h"
#include "tw_api/records.h"

namespace tarnwell::gui {

// The countries of the region ("all": every one), copied, sorted by name with a stable sort.
std::vector<tw_api::Country> group_countries_by_region(const std::vector<tw_api::Country>& countries,
                                                       std::string_view region_filter, i18n::Lang lang);

}  // namespace tarnwell::gui

namespace tarnwell::gui::screens::servers {

using PingMap = std::map<std::string, std::optional<std::uint32_t>>;

// Less-than on the localized names as byte strings (UTF-8 bytes, then length).
bool by_name(i18n::Lang lang, const tw_api::Country& a, const tw_api::Country& b);
// Less-than on the measured latency; unmeasured countries count as the largest value.
bool by_latency(const PingMap& pings, const tw_api::Country& a, const tw_api::Country& b);

// The latency measured for a code, if any.
std::optional<std::uint32_t> measured_latency(const PingMap& pings, std::string_view code);

// How a row shows its latency: the text, the palette colour and the signal level.
struct LatencyLook {
  std::string text;
  std::size_t color = 14;
  int level = 0;
  friend bool operator==(const LatencyLook&, const LatencyLook&) = default;
};
LatencyLook latency_look(std::optional<std::uint32_t> ms);

// "all", then each region of the fixed order that some country of the list lies in.
std::vector<std::string> region_keys(const std::vector<tw_api::Country>& countries);

// The wide grid for an available width: how many cards a row holds and how wide each is.
struct GridColumns {
  int count = 1;
  float card_width = 0;
  friend bool operator==(const GridColumns&, const GridColumns&) = default;
};
GridColumns grid_columns(float width);

// The vote page under the site's root in the UI language ("ru" or "en").
std::string vote_url(std::string_view site_root, i18n::Lang lang);

}  // namespace tarnwell::gui::screens::servers
