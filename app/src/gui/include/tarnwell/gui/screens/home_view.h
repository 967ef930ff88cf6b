#pragma once
// What the home screen shows, decided from the application object without drawing: the
// status texts, how a latency reads, the quick-connect rows, the uptime, the traffic
// figures and the plan card's face.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tarnwell/gui/app.h"
#include "tarnwell/gui/color.h"

namespace tarnwell::gui::screens::home {

// 0 disconnected, 1 connecting, 2 connected: what the power button and the texts show.
std::uint8_t phase(const ShownConn& conn);

struct StatusTexts {
  std::string eyebrow;
  std::string title;
  Color32 color;  // of the eyebrow; the title is always the main text colour
};
// The compact layout asks to be tapped rather than clicked.
StatusTexts status_texts(const App& app, bool compact);

// How a country's latency entry reads: the ping text, its colour and the signal level of
// the quick-connect rows (0 without a measurement, 4 for the fastest).
struct LatencyLook {
  std::string text;
  std::size_t palette_index = 14;
  int level = 0;
  friend bool operator==(const LatencyLook&, const LatencyLook&) = default;
};
LatencyLook latency_look(const std::map<std::string, std::optional<std::uint32_t>>& pings, const std::string& code);

// The quick-connect entries: the recent countries that are still listed, newest first,
// then every other listed country by latency (unmeasured ones last, in list order).
std::vector<std::string> quick_connect_entries(const std::vector<tw_api::Country>& countries,
                                               const std::vector<std::string>& recent,
                                               const std::map<std::string, std::optional<std::uint32_t>>& pings);
// Rows the list area holds: 52 points each, never fewer than three nor more than five.
std::size_t quick_connect_capacity(float list_height);

// "HH:MM:SS" of the time since the connection came up; "00:00:00" unless connected.
std::string uptime_text(const ShownConn& conn, AppClock::time_point now);

// Bytes per second as megabits per second: one decimal below 10, whole numbers above.
std::string format_mbps(std::uint64_t bytes_per_second);
// Bytes as decimal gigabytes: two decimals below 10, one above.
std::string format_gb(std::uint64_t bytes);
// Lit segments of a 14-segment meter whose full scale is full_scale_mbps.
int lit_segments(std::uint64_t bytes_per_second, double full_scale_mbps, bool connected);
inline constexpr int meter_segments = 14;
// Green for the lower eleven segments, amber for the top three.
Color32 segment_color(int index);

enum class PlanFace : std::uint8_t { Active, Upgrade, Trial };
PlanFace plan_face(const App& app);

struct PlanCardTexts {
  std::string eyebrow, title, subtitle;
};
PlanCardTexts plan_card_texts(const App& app, PlanFace face);

// The plan's name for the compact top bar: the profile's plan name, else "Free".
std::string top_bar_plan_name(const App& app);
// True while a loaded request list holds one that is not closed.
bool has_open_ticket(const App& app);

}  // namespace tarnwell::gui::screens::home
