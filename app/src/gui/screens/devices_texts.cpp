/*
 * Turns device and pairing code data into the texts and the remaining seconds that the devices
 * page shows. The functions keep no state and take the clock as an argument, so the same input
 * gives the same result. For the code, the seconds left are worked out first and then formatted
 * into the hint.
 */
#include <algorithm>
#include <cstdio>

#include "i18n/i18n.h"
#include "tarnwell/gui/screens/devices_body.h"

namespace tarnwell::gui::screens::devices {

namespace {

// The result is a view into the argument, so it must not outlive that text. device_name copies it
// into a string before returning.
std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Only A to Z are changed, independent of the locale, and bytes of other letters pass through as
// they are.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string device_name(const tw_api::DeviceInfo& device, i18n::Lang lang) {
  if (device.name) {
    const std::string_view name = trim(*device.name);
    if (!name.empty()) return std::string(name);
  }
  std::string key;
  // A name that is missing or blank ends up here. The source is checked before the platform, so a
  // device from "happ" gets that label whatever its platform says. A platform of "WINDOWS" is
  // lowered and found as "Windows", and one not in the table gets the translated unknown text.
  if (device.source == "happ") key = "happ";
  else if (device.platform) key = ascii_lower(*device.platform);
  static constexpr std::pair<std::string_view, std::string_view> labels[] = {
      {"ios", "iOS"},     {"android", "Android"}, {"linux", "Linux"},
      {"macos", "macOS"}, {"windows", "Windows"}, {"happ", "Happ"},
  };
  for (const auto& [k, label] : labels)
    if (key == k) return std::string(label);
  return std::string(i18n::tr(lang, "devices_unknown"));
}

std::string device_status_line(const tw_api::DeviceInfo& device, i18n::Lang lang) {
  std::string line;
  const std::int64_t s = device.seen_ago;
  // The current device is named as such whatever its age. Otherwise whole units are rounded down:
  // 59 seconds is now, 3599 is 59 minutes and 7200 is 2 hours. A negative age also reads as now.
  if (device.current) line = i18n::tr(lang, "devices_this");
  else if (s < 60) line = i18n::tr(lang, "devices_seen_now");
  else if (s < 3600) line = i18n::tr_plural(lang, "devices_ago_min", s / 60);
  else if (s < 86400) line = i18n::tr_plural(lang, "devices_ago_hour", s / 3600);
  else line = i18n::tr_plural(lang, "devices_ago_day", s / 86400);
  if (!device.active) {
    line += " \u00B7 ";
    line += i18n::tr(lang, "devices_inactive");
  }
  return line;
}

std::int64_t code_seconds_left(const tw_api::PairCode& code, AppClock::time_point received, AppClock::time_point now) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - received).count();
  // A code valid for 300 seconds and received 40 seconds ago has 260 left. Negative elapsed time
  // counts as zero, and an expired code gives 0.
  return std::max<std::int64_t>(code.expires_in - std::max<std::int64_t>(elapsed, 0), 0);
}

std::string code_hint(i18n::Lang lang, std::int64_t seconds_left) {
  const std::int64_t left = std::max<std::int64_t>(seconds_left, 0);
  const std::string minutes = std::to_string(left / 60);
  char seconds[8];
  // Seconds are padded to two digits, so 125 becomes "2" and "05". The remainder stays within 0 to
  // 59 and fits the buffer.
  std::snprintf(seconds, sizeof seconds, "%02d", static_cast<int>(left % 60));
  return i18n::tr_args(lang, "devices_code_hint", {minutes, seconds});
}

}  // namespace tarnwell::gui::screens::devices
