/*
 * Runs the app against closures that point back into one FakeWorld, so the world must stay at its
 * address and outlive the app built from its services(). A test passes services() to create_app,
 * drives the app, reads what it queued through sent() and feeds it events through post(). The two
 * queue ends held here appear when the app calls start_backend; before that sent() is empty and
 * post() has nothing to send on. signed_in_app does the usual preparation and leaves the command
 * queue and the saves empty.
 */
#pragma once
// A test harness for the application object: a fake backend (the two queues' far ends),
// a clock that only moves when told, a config store, routing helpers, a random source,
// the environment, the tray and the process exit, each recording what it was asked.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "backend/messages.h"
#include "platform/fake_tray.h"
#include "tarnwell/gui/app.h"

namespace tarnwell::gui::testing {

namespace cmd = backend::command;
namespace ev = backend::event;

struct FakeWorld {
  AppClock::time_point clock = AppClock::time_point{} + std::chrono::hours(1000);
  // When empty, loading gives a default Config. Saving does not write here: a later load still
  // gives this value, and the saved copies go to saves.
  std::optional<store::Config> stored;  // what load_config gives
  std::vector<store::Config> saves;
  std::vector<bool> use_service_flags;
  std::map<std::string, std::string> env;
  // Goes up by one per draw: set to 7, the app draws 7, 8, 9.
  std::uint64_t random_value = 0;
  std::vector<BackendStart> starts;
  std::optional<tw::async::UnboundedReceiver<backend::BackendCommand>> commands;
  std::optional<tw::async::UnboundedSender<backend::BackendEvent>> events;
  int windows_shown = 0;
  std::vector<int> exits;
  AppClock::duration slept{};
  bool new_device_id = false;
  platform::FakeTray tray;
  // Whether the backend ends (drops its event side) when its command queue closes.
  bool backend_ends_on_close = true;
  std::string locale = "US";

  AppServices services() {
    AppServices s;
    s.now = [this] { return clock; };
    s.load_config = [this] { return stored.value_or(store::Config{}); };
    s.save_config = [this](const store::Config& c) { saves.push_back(c); };
    s.ensure_device_id = [this](store::Config& c) {
      if (c.device_id) return false;
      c.device_id = "11111111-2222-4333-8444-555555555555";
      new_device_id = true;
      return true;
    };
    s.system_prefers_russian = [] { return false; };
    s.set_use_service = [this](bool v) { use_service_flags.push_back(v); };
    s.getenv = [this](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    s.random = [this] { return random_value++; };
    // Each start makes two new queues, keeps the far ends and hands the app the near ones. A
    // second start destroys the ends kept from the first, so commands not yet taken with sent()
    // are lost.
    s.start_backend = [this](BackendStart start) {
      starts.push_back(start);
      auto [ctx, crx] = tw::async::UnboundedQueue<backend::BackendCommand>::make();
      auto [etx, erx] = tw::async::UnboundedQueue<backend::BackendEvent>::make();
      commands.emplace(std::move(crx));
      events.emplace(std::move(etx));
      return std::unique_ptr<BackendPort>(std::make_unique<QueuePort>(std::move(ctx), std::move(erx)));
    };
    s.routing.routing_lists = [](const store::Config& c, std::string_view list,
                                const std::vector<tw_api::RoutingRule>& rules) {
      // A marker spec that shows what it was built from.
      tw_protocol::RoutingSpec spec;
      spec.adblock = c.adblock;
      spec.direct_suffixes.push_back("list:" + std::string(list));
      for (const auto& r : rules) spec.direct_suffixes.push_back(r.value);
      for (const auto& d : c.custom_domains) spec.direct_suffixes.push_back(d);
      return spec;
    };
    // The chosen country comes first, then the fallback, then the codes in order, without repeats
    // and at most four in all. Chosen DE, fallback NL and codes DE, FR, NL, SE, US give DE, NL,
    // FR, SE.
    s.routing.country_try_order = [](const std::string& chosen, const std::optional<std::string>& fallback,
                                     const std::vector<std::string>& codes) {
      std::vector<std::string> out{chosen};
      auto add = [&](const std::string& c) {
        if (out.size() < 4 && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
      };
      if (fallback) add(*fallback);
      for (const auto& c : codes) add(c);
      return out;
    };
    s.routing.home_country = [](const store::Config& c) {
      if (c.home_country && c.home_country->size() == 2) {
        std::string h = *c.home_country;
        for (auto& ch : h) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return h;
      }
      return std::string("US");
    };
    s.routing.locale_country = [this]() -> std::optional<std::string> {
      if (locale.empty()) return std::nullopt;
      return locale;
    };
    s.show_main_window = [this] { ++windows_shown; };
    s.repaint = [] {};
    s.exit_process = [this](int code) { exits.push_back(code); };
    // Returns at once but moves the clock by the same amount, so a wait against a deadline still
    // ends.
    s.sleep = [this](AppClock::duration d) {
      slept += d;
      clock += d;
    };
    s.tray = &tray;
    return s;
  }

  // Commands the app queued since the last call.
  std::vector<backend::BackendCommand> sent() {
    std::vector<backend::BackendCommand> out;
    if (!commands) return out;
    while (auto c = commands->try_recv()) out.push_back(std::move(*c));
    return out;
  }
  // Empties the queue through sent(), so the commands' contents can't be looked at afterwards.
  std::vector<std::string> sent_kinds() {
    std::vector<std::string> out;
    for (const auto& c : sent()) out.emplace_back(backend::kind_name(c));
    return out;
  }
  // Needs a started backend, as events is used unchecked. A failed send ends this function and
  // marks the test failed, but the calling test runs on.
  void post(backend::BackendEvent e) { ASSERT_TRUE(events->send(std::move(e))); }
};

// A signed-in app in normal mode with its start-up commands already taken.
inline std::unique_ptr<App> signed_in_app(FakeWorld& w, bool premium = true) {
  store::Config c;
  c.token = "tok";
  c.email = "a@example.com";
  c.device_id = "dev";
  c.recent_countries = {"DE"};
  w.stored = c;
  auto app = create_app(w.services(), std::nullopt, i18n::Lang::En, ChromeStyle::Windows);
  // Countries and status are put straight into the app, with no backend event behind them.
  app->countries = {tw_api::Country{}, tw_api::Country{}};
  app->countries[0].country = "DE";
  app->countries[1].country = "NL";
  tw_api::UserStatus st;
  st.is_premium = premium;
  app->status = st;
  (void)w.sent();
  // Drops saves made during start-up, so a test counts just its own. The other recorders, such as
  // starts, keep what start-up left.
  w.saves.clear();
  return app;
}

}  // namespace tarnwell::gui::testing
