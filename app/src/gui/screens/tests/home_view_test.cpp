/*
 * Checks the functions that turn application state into the home screen's texts, colours, row
 * lists and meter steps, without rendering a frame. Most tests walk a table of inputs and expected
 * results, with values placed on both sides of each threshold. Functions that take plain values
 * are called directly; those that read the application get an App built on a FakeWorld, with just
 * the fields they need set by hand. Two tests change process-wide state, the theme flag and the
 * global locale, and must put it back so that later tests are not affected.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <locale>

#include "gui/model/tests/harness.h"
#include "tarnwell/gui/screens/home_view.h"
#include "tarnwell/gui/screens/servers_order.h"
#include "tarnwell/gui/theme.h"

namespace tarnwell::gui::testing {
namespace {

using namespace screens::home;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The callers declare the FakeWorld before the App, so the App is destroyed first and does not
// outlive the world whose services it was given.
std::unique_ptr<App> bare_app(FakeWorld& world, i18n::Lang lang = i18n::Lang::En) {
  return create_app(world.services(), std::nullopt, lang, ChromeStyle::Windows);
}

// The tests tell countries apart by code alone, so the other fields are the same for all.
tw_api::Country country(const char* code) { return {.country = code, .is_premium = false, .server_count = 1}; }

// Pairs such as 79 and 80 pin each step from both sides. Colour and level do not change together:
// 149 to 150 changes both, while 249 to 250 keeps colour 14 and only lowers the level from 2 to 1.
TEST(HomeView, LatencyTextColourAndSignalLevel) {
  // NONE has an entry without a value and ABSENT has no entry at all. The lookup has to tell both
  // from a real 0, which is the best latency and gets the full level.
  const std::map<std::string, std::optional<std::uint32_t>> pings = {
      {"A0", 0},   {"A79", 79},   {"A80", 80},   {"A149", 149},  {"A150", 150},
      {"A249", 249}, {"A250", 250}, {"A9999", 9999}, {"NONE", std::nullopt}};
  struct Case {
    const char* code;
    LatencyLook look;
  };
  const Case cases[] = {
      {"A0", {"0ms", 20, 4}},       {"A79", {"79ms", 20, 4}},    {"A80", {"80ms", 23, 3}},
      {"A149", {"149ms", 23, 3}},   {"A150", {"150ms", 14, 2}},  {"A249", {"249ms", 14, 2}},
      {"A250", {"250ms", 14, 1}},   {"A9999", {"9999ms", 14, 1}},
      {"NONE", {"\xE2\x80\x94", 14, 0}},    // measured without an answer
      {"ABSENT", {"\xE2\x80\x94", 14, 0}},  // never measured
  };
  for (const auto& c : cases) EXPECT_EQ(latency_look(pings, c.code), c.look) << c.code;
}

TEST(HomeView, StatusTextsFollowThePhaseAndLayout) {
  struct Case {
    ShownConn::Kind kind;
    bool compact;
    i18n::Lang lang;
    const char* eyebrow;
    const char* title;
    std::size_t colour;
  };
  using K = ShownConn::Kind;
  const Case cases[] = {
      {K::Disconnected, false, i18n::Lang::En, "Not protected", "Click to protect your connection", 13},
      {K::Disconnected, true, i18n::Lang::En, "Not protected", "Tap to protect your connection", 13},
      {K::Connecting, false, i18n::Lang::En, "Connecting…", "Establishing secure tunnel", 0},
      {K::Connecting, true, i18n::Lang::En, "Connecting…", "Establishing secure tunnel", 0},
      {K::Connected, false, i18n::Lang::En, "Protected", "Your connection is secure", 20},
      {K::Connected, true, i18n::Lang::Ru, "Защищено", "Ваше соединение защищено", 20},
      {K::Disconnected, true, i18n::Lang::Ru, "Не защищено", "Коснитесь, чтобы защитить соединение", 13},
  };
  // The expected colours are palette indices, resolved after the theme is switched, so one table
  // serves both themes.
  for (bool dark : {false, true}) {
    const bool previous = DARK_THEME.exchange(dark);
    for (const auto& c : cases) {
      FakeWorld world;
      auto app = bare_app(world, c.lang);
      app->conn.kind = c.kind;
      const StatusTexts st = status_texts(*app, c.compact);
      EXPECT_EQ(st.eyebrow, c.eyebrow);
      EXPECT_EQ(st.title, c.title);
      EXPECT_EQ(st.color, palette()[c.colour]) << c.eyebrow << " dark=" << dark;
      // Ties the phase number to the numeric order of ShownConn::Kind: reordering the enumerators
      // without changing phase() to match fails here.
      EXPECT_EQ(phase(app->conn), static_cast<std::uint8_t>(c.kind));
    }
    // The loop above uses EXPECT and not ASSERT, so a failed comparison still reaches this line;
    // an early return would leave the wrong theme set for the tests that follow.
    DARK_THEME.store(previous);
  }
}

TEST(HomeView, QuickConnectTakesRecentCountriesThenTheFastest) {
  using Pings = std::map<std::string, std::optional<std::uint32_t>>;
  struct Case {
    const char* what;
    std::vector<const char*> listed;
    std::vector<std::string> recent;
    Pings pings;
    std::vector<std::string> expected;
  };
  // In the second case FR and DE lead in the order of the recent list, although FR is the slowest
  // at 300; the rest follow by latency, SE at 20 before NL at 200. Recent codes act only as a
  // filter on the listed countries, so the unlisted US is left out even with a latency of 1. AT,
  // measured without an answer, ranks the same as CH and NL, which were never measured.
  const Case cases[] = {
      {"no countries", {}, {"DE"}, {{"DE", 10}}, {}},
      {"recent first, newest first, then by latency",
       {"DE", "NL", "FR", "SE"}, {"FR", "DE"}, {{"DE", 90}, {"NL", 200}, {"FR", 300}, {"SE", 20}},
       {"FR", "DE", "SE", "NL"}},
      {"a recent country no longer listed is skipped",
       {"DE", "NL"}, {"US", "NL"}, {{"DE", 5}, {"NL", 50}, {"US", 1}}, {"NL", "DE"}},
      {"unmeasured countries come last in list order",
       {"CH", "DE", "AT", "NL"}, {}, {{"DE", 40}, {"AT", std::nullopt}}, {"DE", "CH", "AT", "NL"}},
      {"equal latencies keep list order",
       {"B", "A", "C"}, {}, {{"A", 30}, {"B", 30}, {"C", 10}}, {"C", "B", "A"}},
      {"a country named twice among the recent ones shows once",
       {"DE", "NL"}, {"DE", "DE", "NL"}, {}, {"DE", "NL"}},
  };
  for (const auto& c : cases) {
    std::vector<tw_api::Country> list;
    for (const char* code : c.listed) list.push_back(country(code));
    EXPECT_EQ(quick_connect_entries(list, c.recent, c.pings), c.expected) << c.what;
  }
}

// Past the recent countries, the list is the server list's own latency order, ties and
// unmeasured countries included.
TEST(HomeView, QuickConnectFollowsTheServerListsLatencyOrder) {
  const screens::servers::PingMap pings{{"DE", 90}, {"NL", std::nullopt}, {"FR", 12}, {"SE", 90}, {"US", 4000}};
  std::vector<tw_api::Country> list;
  for (const char* code : {"NL", "AT", "DE", "US", "FR", "SE", "CH"}) list.push_back(country(code));
  std::vector<tw_api::Country> by_latency = list;
  // The sort must be stable, because by_latency leaves ties undecided: DE and SE both have 90 and
  // keep their list order, as do NL, AT and CH, which have no figure.
  std::stable_sort(by_latency.begin(), by_latency.end(),
                   [&](const auto& a, const auto& b) { return screens::servers::by_latency(pings, a, b); });
  // Written out by hand, so both orders are held to a fixed answer and cannot pass by being wrong
  // in the same way.
  std::vector<std::string> expected{"FR", "DE", "SE", "US", "NL", "AT", "CH"};
  ASSERT_EQ(by_latency.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(by_latency[i].country, expected[i]);
  EXPECT_EQ(quick_connect_entries(list, {}, pings), expected);
  // A recent country leaves the ordered part.
  expected.erase(std::find(expected.begin(), expected.end(), "SE"));
  // SE moves to the front and must not appear a second time in its old place after DE.
  expected.insert(expected.begin(), "SE");
  EXPECT_EQ(quick_connect_entries(list, {"SE"}, pings), expected);
}

TEST(HomeView, QuickConnectHoldsThreeToFiveRows) {
  // The steps are 52 points apart: 156 / 52 = 3, 208 / 52 = 4 and 260 / 52 = 5. Part rows are
  // dropped, so 207.9 still gives 3, and the result is held between 3 and 5, which is why 0 gives
  // 3 and 900 gives 5.
  const std::pair<float, std::size_t> cases[] = {{0, 3},   {155.9f, 3}, {156, 3},   {207.9f, 3},
                                                 {208, 4}, {259.9f, 4}, {260, 5},   {900, 5}};
  for (const auto& [height, rows] : cases) EXPECT_EQ(quick_connect_capacity(height), rows) << height;
}

TEST(HomeView, UptimeText) {
  // Starting 1000 hours after the clock's epoch keeps even the longest uptime below, a second
  // short of 1000 hours, from reaching back before it.
  const AppClock::time_point now = AppClock::time_point{} + hours(1000);
  auto connected_since = [&](AppClock::duration ago) {
    return ShownConn{ShownConn::Kind::Connected, "DE", "198.51.100.1", now - ago};
  };
  struct Case {
    ShownConn conn;
    const char* text;
  };
  // Time counts only while connected: a connecting state with a start five hours back still shows
  // zeros. Part seconds are cut off, so 1999 ms reads as 1 s. Hours do not wrap at a day and the
  // field widens when needed, as 100 hours shows; a start in the future is held at zero.
  const Case cases[] = {
      {ShownConn{}, "00:00:00"},
      {ShownConn{ShownConn::Kind::Connecting, {}, {}, now - hours(5)}, "00:00:00"},
      {connected_since(seconds(0)), "00:00:00"},
      {connected_since(milliseconds(1999)), "00:00:01"},
      {connected_since(seconds(59)), "00:00:59"},
      {connected_since(seconds(60)), "00:01:00"},
      {connected_since(seconds(3599)), "00:59:59"},
      {connected_since(seconds(3600)), "01:00:00"},
      {connected_since(seconds(1458)), "00:24:18"},
      {connected_since(hours(24) + seconds(1)), "24:00:01"},
      {connected_since(hours(100)), "100:00:00"},
      {connected_since(hours(999) + seconds(3599)), "999:59:59"},
      {connected_since(-seconds(30)), "00:00:00"},  // a start instant in the future
  };
  for (const auto& c : cases) EXPECT_EQ(uptime_text(c.conn, now), c.text) << c.text;
}

TEST(HomeView, MbpsAndGigabyteTexts) {
  // The rate is in bytes per second, so 984'375 × 8 / 10^6 = 7.875, shown as 7.9. The number of
  // decimals follows the value before rounding: 9.96 is below 10 and reads "10.0", while exactly
  // 10 reads "10". The largest rate must survive the factor of 8, which would wrap in 64-bit whole
  // numbers.
  const std::pair<std::uint64_t, const char*> mbps[] = {
      {0, "0.0"},
      {1, "0.0"},
      {6'250, "0.1"},            // 0.05 Mbps rounds up
      {125'000, "1.0"},
      {984'375, "7.9"},          // 7.875
      {1'244'999, "10.0"},       // just below 9.96
      {1'245'000, "10.0"},       // 9.96: still one decimal
      {1'250'000, "10"},         // exactly 10: whole numbers from here
      {1'312'500, "11"},         // 10.5 rounds away from zero
      {12'500'000'000, "100000"},
      {std::numeric_limits<std::uint64_t>::max(), "147573952589676"},
  };
  for (const auto& [rate, text] : mbps) EXPECT_EQ(format_mbps(rate), text) << rate;
  // A gigabyte is 10^9 bytes here, not 2^30. As with the rates, the unrounded value picks the
  // decimals: 9.999 is below 10 and rounds to "10.00", and 10 itself gives "10.0".
  const std::pair<std::uint64_t, const char*> gb[] = {
      {0, "0.00"},
      {4'000'000, "0.00"},
      {1'234'567'890, "1.23"},
      {9'994'999'999, "9.99"},
      {9'999'000'000, "10.00"},  // two decimals below 10
      {10'000'000'000, "10.0"},  // one from 10 on
      {123'456'789'012, "123.5"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073.7"},
  };
  for (const auto& [bytes, text] : gb) EXPECT_EQ(format_gb(bytes), text) << bytes;
}

// A process locale with a decimal comma (as Russian has) leaves the figures alone: both
// languages show a point.
TEST(HomeView, FiguresIgnoreTheProcessLocale) {
  struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  // The locale takes ownership of the facet and deletes it with its last reference, so there is no
  // delete here.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Comma));
  const std::string mbps = format_mbps(984'375), gb = format_gb(1'234'567'890);
  // Put back before the checks, which then work on finished strings and cannot leave the comma
  // locale behind.
  std::locale::global(previous);
  EXPECT_EQ(mbps, "7.9");
  EXPECT_EQ(gb, "1.23");
}

TEST(HomeView, MeterSegmentsAtAndAroundEachStep) {
  // Step k lights when the rate reaches (k - 0.5) / 14 of full scale; in bytes per second
  // that is (2k - 1) × full × 10^6 / 224, worked out here in whole numbers.
  for (const std::uint64_t full : {std::uint64_t{100}, std::uint64_t{30}}) {
    for (int k = 1; k <= meter_segments; ++k) {
      // The 224 is 28 half steps times 8 bits a byte. For the first step at full scale 100 the
      // limit is 10^8 / 224, about 446'428.57, so 446'428 lights nothing and 446'429 lights one.
      const std::uint64_t num = static_cast<std::uint64_t>(2 * k - 1) * full * 1'000'000, den = 224;
      // Subtracting 1 before dividing keeps below strictly under the limit even when the division
      // is exact; num / den alone would then land on the limit itself.
      const std::uint64_t below = (num - 1) / den, above = num / den + 1;
      EXPECT_EQ(lit_segments(below, static_cast<double>(full), true), k - 1) << full << " step " << k;
      EXPECT_EQ(lit_segments(above, static_cast<double>(full), true), k) << full << " step " << k;
      // This happens when 2k - 1 is a multiple of 7. For k = 4 at full scale 100 the limit is
      // 3'125'000 bytes per second, or 25 Mbps; a quarter of 14 is 3.5, which rounds to 4 lit.
      if (num % den == 0) {  // an exact half rounds up
        EXPECT_EQ(lit_segments(num / den, static_cast<double>(full), true), k) << full << " exact " << k;
      }
    }
  }
  struct Case {
    std::uint64_t rate;
    double full;
    bool connected;
    int lit;
  };
  const Case cases[] = {
      {6'250'000, 100, true, 7},     // 50 Mbps down
      {12'500'000, 100, true, 14},   // 100 Mbps
      {125'000'000, 100, true, 14},  // 1000 Mbps: clamped
      {std::numeric_limits<std::uint64_t>::max(), 100, true, 14},
      {1'875'000, 30, true, 7},      // 15 Mbps up
      {446'428, 100, true, 0},       // just under 3.57 Mbps
      {446'429, 100, true, 1},
      {0, 100, true, 0},
      {12'500'000, 100, false, 0},   // not connected: dark whatever the rate
  };
  for (const auto& c : cases) EXPECT_EQ(lit_segments(c.rate, c.full, c.connected), c.lit) << c.rate;
  // Segments count from 0, so 0 to 10 share one colour and the top three, 11 to 13, have the
  // other; both ends of each range are checked.
  EXPECT_EQ(segment_color(0), Color32::hex(0x10D068));
  EXPECT_EQ(segment_color(10), Color32::hex(0x10D068));
  EXPECT_EQ(segment_color(11), Color32::hex(0xFFB020));
  EXPECT_EQ(segment_color(13), Color32::hex(0xFFB020));
}

tw_api::Plan plan(const char* slug, std::vector<const char*> methods) {
  tw_api::Plan p;
  p.slug = slug;
  p.name = slug;
  for (const char* m : methods) {
    tw_api::PaymentMethod pm;
    pm.id = m;
    pm.label = m;
    p.payment_methods.push_back(pm);
  }
  return p;
}

// The table covers two separate choices: whether the user is premium, and, if not, whether a trial
// is offered. The status decides the first when there is one, and the profile's plan only stands
// in for a missing status.
TEST(HomeView, PlanFaceFromProfileStatusAndPlans) {
  using Plans = Loadable<std::vector<tw_api::Plan>>;
  auto loaded = [](std::vector<tw_api::Plan> v) { return Plans{std::move(v)}; };
  auto status = [](bool premium, std::optional<std::string> left) {
    tw_api::UserStatus s;
    s.is_premium = premium;
    s.plan_time_left = std::move(left);
    return s;
  };
  auto profile = [](const char* slug, std::optional<std::string> left) {
    tw_api::User u;
    u.plan = tw_api::UserPlan{};
    u.plan->slug = slug;
    u.plan->name = slug;
    u.plan->time_left = std::move(left);
    return u;
  };
  struct Case {
    const char* what;
    std::optional<tw_api::User> user;
    std::optional<tw_api::UserStatus> st;
    Plans plans;
    i18n::Lang lang;
    PlanFace face;
    const char* title;
    const char* subtitle;
  };
  // The trial is the second method of the second plan, so a search that stops at the first plan or
  // the first method would miss it.
  const std::vector<tw_api::Plan> with_trial = {plan("month", {"card"}), plan("week", {"sbp", "trial"})};
  const std::vector<tw_api::Plan> without_trial = {plan("month", {"card", "crypto"})};
  // An unloaded, loading or failed list gives the trial face, since nothing yet rules a trial out;
  // a loaded list without one, even an empty one, gives the upgrade face. For the time left, an
  // empty label counts as a missing one and shows the word for unknown.
  const Case cases[] = {
      {"premium status with a label", std::nullopt, status(true, "24 days left"), Plans{}, i18n::Lang::En,
       PlanFace::Active, "You're on Premium", "24 days left"},
      {"premium without a label", std::nullopt, status(true, std::nullopt), loaded(without_trial), i18n::Lang::En,
       PlanFace::Active, "You're on Premium", "Unknown"},
      {"premium without a label, Russian", std::nullopt, status(true, ""), Plans{}, i18n::Lang::Ru, PlanFace::Active,
       "У вас Premium", "Неизвестно"},
      {"premium by the profile's plan alone", profile("premium_year", "3 days"), std::nullopt, Plans{},
       i18n::Lang::En, PlanFace::Active, "You're on Premium", "3 days"},
      {"the status outranks the profile", profile("premium_year", std::nullopt), status(false, std::nullopt),
       loaded(without_trial), i18n::Lang::En, PlanFace::Upgrade, "Upgrade to Premium",
       "All locations · No speed limits · Ad blocker"},
      {"free, plans not loaded", std::nullopt, status(false, std::nullopt), Plans{}, i18n::Lang::En, PlanFace::Trial,
       "Try for free", "1 day"},
      {"free, plans loading", std::nullopt, status(false, std::nullopt), Plans{Plans::Loading{}}, i18n::Lang::En,
       PlanFace::Trial, "Try for free", "1 day"},
      {"free, plans failed", std::nullopt, status(false, std::nullopt), Plans{Plans::Failed{"offline"}},
       i18n::Lang::En, PlanFace::Trial, "Try for free", "1 day"},
      {"free, a plan offers a trial", std::nullopt, status(false, std::nullopt), loaded(with_trial), i18n::Lang::Ru,
       PlanFace::Trial, "Попробуйте бесплатно", "1 день"},
      {"free, no plan offers a trial", profile("free", std::nullopt), std::nullopt, loaded(without_trial),
       i18n::Lang::En, PlanFace::Upgrade, "Upgrade to Premium", "All locations · No speed limits · Ad blocker"},
      {"free, an empty plan list", std::nullopt, std::nullopt, loaded({}), i18n::Lang::En, PlanFace::Upgrade,
       "Upgrade to Premium", "All locations · No speed limits · Ad blocker"},
  };
  for (const auto& c : cases) {
    FakeWorld world;
    auto app = bare_app(world, c.lang);
    app->profile = c.user;
    app->status = c.st;
    app->plans = c.plans;
    const PlanFace face = plan_face(*app);
    EXPECT_EQ(face, c.face) << c.what;
    // The texts are asked for with the face just computed, as a pair, so a wrong face also shows
    // up as wrong texts.
    const PlanCardTexts texts = plan_card_texts(*app, face);
    EXPECT_EQ(texts.eyebrow, c.lang == i18n::Lang::En ? "Premium plan" : "Тариф Premium") << c.what;
    EXPECT_EQ(texts.title, c.title) << c.what;
    EXPECT_EQ(texts.subtitle, c.subtitle) << c.what;
  }
}

TEST(HomeView, TopBarPlanNameAndBellDot) {
  FakeWorld world;
  auto app = bare_app(world);
  // With no profile at all the name must fall back to "Free"; the later checks add an empty plan
  // and then a named one to the same application.
  EXPECT_EQ(top_bar_plan_name(*app), "Free");
  app->profile = tw_api::User{};
  app->profile->plan = tw_api::UserPlan{};
  EXPECT_EQ(top_bar_plan_name(*app), "Free");  // a plan without a name
  app->profile->plan->name = "Premium";
  EXPECT_EQ(top_bar_plan_name(*app), "Premium");

  auto ticket = [](const char* status) {
    tw_api::SupportTicket t;
    t.status = status;
    return t;
  };
  struct Case {
    Loadable<std::vector<tw_api::SupportTicket>> tickets;
    bool dot;
  };
  using Tickets = Loadable<std::vector<tw_api::SupportTicket>>;
  // The dot needs a loaded list with at least one ticket not closed. An unloaded or loading list
  // gives none, and one open ticket among closed ones is enough.
  const Case cases[] = {
      {Tickets{}, false},
      {Tickets{Tickets::Loading{}}, false},
      {Tickets{std::vector<tw_api::SupportTicket>{}}, false},
      {Tickets{std::vector{ticket("closed"), ticket("closed")}}, false},
      {Tickets{std::vector{ticket("closed"), ticket("open")}}, true},
      {Tickets{std::vector{ticket("Closed")}}, true},  // only exactly "closed" counts as closed
  };
  // One application serves all the cases, since each pass replaces the whole ticket list before it
  // is read.
  for (const auto& c : cases) {
    app->tickets = c.tickets;
    EXPECT_EQ(has_open_ticket(*app), c.dot);
  }
}

}  // namespace
}  // namespace tarnwell::gui::testing
