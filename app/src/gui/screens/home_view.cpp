/*
 * Derives what the home page shows from App state, with no drawing of its own. Connection,
 * latency, traffic and plan data each become texts, palette indexes or counts that the drawing
 * code uses as they are. Data that has not arrived yet is given a fallback, such as a dash for a
 * missing ping or the trial face before the plans are loaded.
 */
#include "tarnwell/gui/screens/home_view.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "i18n/i18n.h"
#include "tarnwell/gui/screens/servers_order.h"
#include "tarnwell/gui/theme.h"

namespace tarnwell::gui::screens::home {

// The numbers are shared with the power button and with status_texts, so they must be changed
// together. The last return covers a kind outside the enum.
std::uint8_t phase(const ShownConn& conn) {
  switch (conn.kind) {
    case ShownConn::Kind::Disconnected: return 0;
    case ShownConn::Kind::Connecting: return 1;
    case ShownConn::Kind::Connected: return 2;
  }
  return 0;
}

StatusTexts status_texts(const App& app, bool compact) {
  const auto lang = app.ui_language;
  const Palette& p = palette();
  auto t = [lang](const char* key) { return std::string(i18n::tr(lang, key)); };
  // Only the disconnected title has a compact wording, and the other two phases ignore the flag.
  switch (phase(app.conn)) {
    case 1: return {t("home_status_eyebrow_connecting"), t("home_status_connecting_sub"), p[0]};
    case 2: return {t("home_status_eyebrow_connected"), t("home_status_secure"), p[20]};
    default:
      return {t("home_status_eyebrow_disconnected"),
              t(compact ? "home_status_unprotected_compact" : "home_status_unprotected"), p[13]};
  }
}

LatencyLook latency_look(const std::map<std::string, std::optional<std::uint32_t>>& pings, const std::string& code) {
  const auto it = pings.find(code);
  // A country without an entry and one whose entry holds no value look the same: a dash and level
  // 0.
  if (it == pings.end() || !it->second) return {"\xE2\x80\x94", 14, 0};
  const std::uint32_t ms = *it->second;
  std::string text = fmt::format("{}ms", ms);
  // The limits are exclusive: 79 ms gives level 4, 80 gives 3, 150 gives 2, and 250 or more gives
  // 1.
  if (ms < 80) return {std::move(text), 20, 4};
  if (ms < 150) return {std::move(text), 23, 3};
  if (ms < 250) return {std::move(text), 14, 2};
  return {std::move(text), 14, 1};
}

std::vector<std::string> quick_connect_entries(const std::vector<tw_api::Country>& countries,
                                               const std::vector<std::string>& recent,
                                               const std::map<std::string, std::optional<std::uint32_t>>& pings) {
  auto listed = [&](const std::string& code) {
    return std::any_of(countries.begin(), countries.end(), [&](const tw_api::Country& c) { return c.country == code; });
  };
  std::vector<std::string> out;
  // Recent countries come first in their own order. Codes that are no longer listed and repeated
  // ones are skipped.
  for (const auto& code : recent)
    if (listed(code) && std::find(out.begin(), out.end(), code) == out.end()) out.push_back(code);
  std::vector<tw_api::Country> rest;
  // The remaining countries are added once each, even if the list repeats one. With DE, FR and NL
  // listed, FR recent, and pings of 90 for DE and 30 for NL, the result is FR, NL, DE.
  for (const auto& c : countries)
    if (std::find(out.begin(), out.end(), c.country) == out.end() &&
        std::none_of(rest.begin(), rest.end(), [&](const tw_api::Country& r) { return r.country == c.country; }))
      rest.push_back(c);
  // The server list's latency order: unmeasured countries last, in list order.
  std::stable_sort(rest.begin(), rest.end(),
                   [&](const tw_api::Country& a, const tw_api::Country& b) { return servers::by_latency(pings, a, b); });
  for (const auto& c : rest) out.push_back(c.country);
  return out;
}

std::size_t quick_connect_capacity(float list_height) {
  const float rows = std::floor(std::max(0.0f, list_height) / 52.0f);
  // The row count is kept between 3 and 5: a height of 100 gives 3, 228 gives 4 and 400 gives 5. A
  // low list therefore gets rows of less than 52.
  return static_cast<std::size_t>(std::clamp(rows, 3.0f, 5.0f));
}

std::string uptime_text(const ShownConn& conn, AppClock::time_point now) {
  if (!conn.connected()) return "00:00:00";
  // A start time later than now counts as zero and not as a negative duration.
  const auto elapsed = now > conn.since ? now - conn.since : AppClock::duration::zero();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  // Hours are not turned into days, so 90061 seconds reads 25:01:01.
  return fmt::format("{:02}:{:02}:{:02}", secs / 3600, secs / 60 % 60, secs % 60);
}

namespace {
double mbps(std::uint64_t bytes_per_second) { return static_cast<double>(bytes_per_second) * 8.0 / 1'000'000.0; }
}  // namespace

std::string format_mbps(std::uint64_t bytes_per_second) {
  const double v = mbps(bytes_per_second);
  // Small rates keep one decimal: 1,000,000 bytes per second is "8.0", while 2,500,000 is "20".
  if (v < 10) return fmt::format("{:.1f}", v);
  // Rates are unsigned 64-bit counts; the whole number saturates at the largest signed one.
  const double r = std::round(v);
  if (r >= 9.2233720368547758e18) return fmt::format("{}", std::numeric_limits<std::int64_t>::max());
  return fmt::format("{}", static_cast<std::int64_t>(r));
}

std::string format_gb(std::uint64_t bytes) {
  // Gigabytes are decimal, so 5,250,000,000 bytes is "5.25" and 12,340,000,000 is "12.3".
  const double v = static_cast<double>(bytes) / 1'000'000'000.0;
  return v < 10 ? fmt::format("{:.2f}", v) : fmt::format("{:.1f}", v);
}

int lit_segments(std::uint64_t bytes_per_second, double full_scale_mbps, bool connected) {
  // A scale of zero or less returns early, which also keeps the division below from dividing by
  // zero.
  if (!connected || full_scale_mbps <= 0) return 0;
  // Rates above full scale light the whole meter. At a full scale of 100, 6,250,000 bytes per
  // second is 50 Mbps and lights half of the segments, rounded.
  const double ratio = std::clamp(mbps(bytes_per_second) / full_scale_mbps, 0.0, 1.0);
  return static_cast<int>(std::round(ratio * meter_segments));
}

Color32 segment_color(int index) { return index <= 10 ? Color32::hex(0x10D068) : Color32::hex(0xFFB020); }

PlanFace plan_face(const App& app) {
  if (app.is_premium()) return PlanFace::Active;
  // The upgrade face needs a loaded list without a trial plan. While the list is missing, the
  // trial face is shown.
  if (const auto* list = app.plans.value(); list && !screens::payment::find_trial_plan(*list)) return PlanFace::Upgrade;
  return PlanFace::Trial;
}

PlanCardTexts plan_card_texts(const App& app, PlanFace face) {
  const auto lang = app.ui_language;
  auto t = [lang](const char* key) { return std::string(i18n::tr(lang, key)); };
  PlanCardTexts out{t("home_plan_card_eyebrow"), {}, {}};
  switch (face) {
    case PlanFace::Active: {
      out.title = t("home_plan_card_active_title");
      // A premium account without a plan label still gets a full sentence, with the translated
      // unknown text in its place.
      const std::string label = app.plan_label().value_or(t("unknown"));
      out.subtitle = i18n::tr_args(lang, "home_plan_card_active_sub", {label});
      break;
    }
    case PlanFace::Upgrade:
      out.title = t("home_plan_card_title");
      out.subtitle = t("home_plan_card_sub");
      break;
    case PlanFace::Trial:
      out.title = t("home_trial_banner_title");
      out.subtitle = t("home_trial_banner_subtitle");
      break;
  }
  return out;
}

std::string top_bar_plan_name(const App& app) {
  // A missing profile, a missing plan and an empty plan name all lead to the free label.
  if (app.profile && app.profile->plan && !app.profile->plan->name.empty()) return app.profile->plan->name;
  return std::string(i18n::tr(app.ui_language, "plan_free"));
}

bool has_open_ticket(const App& app) {
  const auto* list = app.tickets.value();
  // Any status other than "closed" counts as open, and a list that is not loaded counts as having
  // none.
  return list && std::any_of(list->begin(), list->end(), [](const tw_api::SupportTicket& t) { return t.status != "closed"; });
}

}  // namespace tarnwell::gui::screens::home
