#pragma once
// The backend under test: its real thread against the local HTTPS fake of the service, a
// temporary data folder, a scripted tunnel controller on the real broadcast class, fakes
// of the service control, the URL opener and the sealer, recording stand-ins for the tasks
// other modules run, and a probe that reads the events with bounded waits.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake_sealer.h"
#include "tw/testing/env.h"
#include "backend/handle.h"
#include "fake_service/fake_service.h"
#include "tw/async.h"
#include "tw/testing/log_lines.h"
#include "tw/testing/temp_dir.h"
#include "tw_api/client/agent.h"

namespace backend_testing {

// A variable of this process's environment; none removes it.
using tw::testing::set_env;

using namespace std::chrono_literals;
namespace tb = tarnwell::backend;
namespace tv = tarnwell::vpn;
namespace fs = std::filesystem;
using fake_service::Answer;

// The capturing log sink, installed once per process and emptied for each caller.
inline tw::testing::LogLines& fresh_log() {
  // The static runs the installation on the first call only; take() then discards what earlier
  // tests logged.
  static tw::testing::LogLines& lines = tw::testing::LogLines::install(tw::log::Level::Debug);
  lines.take();
  return lines;
}

// One ordered record of what the fakes and stand-ins saw, shared across threads.
class Journal {
 public:
  void add(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  // Returns a copy, so the caller can walk it while other threads keep adding.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // The position of the first line equal to `line`, or -1.
  int index_of(const std::string& line) const {
    std::lock_guard lock(mu_);
    auto it = std::find(lines_.begin(), lines_.end(), line);
    return it == lines_.end() ? -1 : static_cast<int>(it - lines_.begin());
  }
  // Also true for a line added before the call, so it cannot tell a second occurrence from the
  // first; use count() for that. The lock is taken per look and not held while sleeping, or add()
  // could not get in.
  bool wait_for(const std::string& line, std::chrono::milliseconds limit = 5s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (index_of(line) >= 0) return true;
      std::this_thread::sleep_for(2ms);
    }
    // A last look, for a line added during the final sleep; with a zero limit it is the only look.
    return index_of(line) >= 0;
  }
  std::size_t count(const std::string& line) const {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
  }

 private:
  // Mutable because the const readers lock it too.
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// A tunnel controller that writes each call into the journal; its events travel on the
// real broadcast.
class ScriptedVpn final : public tv::Vpn {
 public:
  // Keeps a reference: the journal must outlive the controller.
  explicit ScriptedVpn(Journal& journal) : journal_(journal) {}
  tw::async::OneshotReceiver<tv::PrepareResult> ready() override {
    journal_.add("vpn ready");
    // The answer is sent before the receiver is handed out, so whoever waits on ready() gets it
    // without delay.
    auto [tx, rx] = tw::async::Oneshot<tv::PrepareResult>::make();
    (void)tx.send(tv::PrepareResult{});
    // The move is needed: `rx` is a structured binding, which a return statement does not move by
    // itself.
    return std::move(rx);
  }
  void start(tw_protocol::StartParams params) override { journal_.add("vpn start " + params.server); }
  void stop() override {
    journal_.add("vpn stop");
    // Reports the stop as an event too, with no detail, so subscribers see the tunnel go down
    // after a stop() call.
    events_.send(tv::TunnelEvent::State{tv::TunnelState::stopped, std::nullopt});
  }
  // Only the fact of the call is noted, here and in set_adblock(); the arguments are dropped.
  void update_routing(tw_protocol::RoutingSpec) override { journal_.add("vpn update_routing"); }
  void set_adblock(std::shared_ptr<const std::vector<std::string>>) override { journal_.add("vpn set_adblock"); }
  std::optional<tw::async::OneshotReceiver<tv::PingAnswer>> ping(std::vector<std::string>) override {
    journal_.add("vpn ping");
    // No receiver, so there is no ping answer to wait for.
    return std::nullopt;
  }
  tw::async::BroadcastReceiver<tv::TunnelEvent> subscribe() override { return events_.subscribe(); }
  void shutdown() override { journal_.add("vpn shutdown"); }

  // Lets a test send tunnel events itself, as if the tunnel had produced them.
  const tw::async::BroadcastSender<tv::TunnelEvent>& events() const { return events_; }

 private:
  Journal& journal_;
  tw::async::BroadcastSender<tv::TunnelEvent> events_ = tw::async::Broadcast<tv::TunnelEvent>::make(256);
};

class FakeServiceControl final : public tb::ServiceControl {
 public:
  explicit FakeServiceControl(Journal& journal) : journal_(journal) {}
  bool installed() override { return installed_.load(); }
  tb::ElevatedRunResult run_elevated_wait(std::vector<std::string> args) override {
    // The arguments are joined by spaces: {"a", "b"} is journaled as "elevated a b".
    std::string line = "elevated";
    for (const auto& a : args) line += " " + a;
    journal_.add(line);
    std::lock_guard lock(mu_);
    // A successful run flips the installed state, so the same script serves installing and
    // removing; a failed one leaves it. The lock keeps two runs from mixing their read and write
    // of the flag.
    if (outcome_) installed_ = !installed_;
    return outcome_;
  }
  // The outcome stays in force for each later run until it is replaced.
  void script(tb::ElevatedRunResult outcome) {
    std::lock_guard lock(mu_);
    outcome_ = std::move(outcome);
  }
  // Atomic because installed() reads it without the lock while a test may set it directly.
  std::atomic<bool> installed_{false};

 private:
  Journal& journal_;
  std::mutex mu_;
  tb::ElevatedRunResult outcome_;
};

// What the stand-in connect flow does once started.
enum class ConnectScript { Hold, Succeed };

// Stand-ins for the tasks that other modules build: each writes what it was given.
inline tb::Tasks recording_tasks(Journal& journal, std::shared_ptr<std::atomic<ConnectScript>> connect_script) {
  tb::Tasks t;
  // Shared, so copies of the Tasks object continue one numbering of the connects.
  auto number = std::make_shared<std::atomic<int>>(0);
  auto record = [&journal](std::string line) { journal.add(std::move(line)); };
  t.watch_tunnel_events = [record](tb::StatePtr) -> asio::awaitable<void> {
    record("task watch_tunnel_events");
    co_return;
  };
  t.browser_sign_in = [record](tb::StatePtr, tb::SignInPageTexts texts, tb::Tasks::CancelFlag flag) -> asio::awaitable<void> {
    // The flag is read once, at the start; a later cancel does not show in this line.
    record("task browser_sign_in " + texts.success_title + " cancelled=" + (flag->load() ? "1" : "0"));
    co_return;
  };
  t.load_countries = [record](tb::StatePtr) -> asio::awaitable<void> {
    record("task load_countries");
    co_return;
  };
  t.ping = [record](tb::StatePtr, bool forced) -> asio::awaitable<void> {
    record(std::string("task ping forced=") + (forced ? "1" : "0"));
    co_return;
  };
  t.connect = [record, number, connect_script](tb::StatePtr s, std::vector<std::string> countries,
                                               tw_protocol::RoutingSpec) -> asio::awaitable<void> {
    // Numbers start at 1: a first connect to DE and NL writes "task connect#1 DE,NL".
    const int n = ++*number;
    std::string list;
    for (const auto& c : countries) list += (list.empty() ? "" : ",") + c;
    record("task connect#" + std::to_string(n) + " " + list);
    // Writes the "ended" line from its destructor, so it appears when the task returns and also
    // when it is cancelled in the middle of its sleep. It holds its own copies of `record` and
    // `n`, kept in the coroutine's frame.
    struct Ended {
      std::function<void()> f;
      ~Ended() { f(); }
    } ended{[record, n] { record("task connect#" + std::to_string(n) + " ended"); }};
    s->phase.store(tb::kConnecting);
    if (connect_script->load() == ConnectScript::Succeed) {
      // The phase is set before the event goes out, so a test that has read the Conn event finds
      // the phase already connected.
      s->phase.store(tb::kConnected);
      // front() needs at least one country in the command.
      tb::emit(s->emitter, tb::event::Conn{tb::conn_state::Connected{countries.front(), "node-1"}});
      co_return;
    }
    // Hold keeps the phase at connecting for 30 s, far beyond the usual 5 s waits, so in practice
    // the task ends by being cancelled.
    auto hold = tw::async::sleep_for(30s);
    co_await std::move(hold);
  };
  t.apply_routing = [record](tb::StatePtr, tw_protocol::RoutingSpec routing) -> asio::awaitable<void> {
    record(std::string("task apply_routing adblock=") + (routing.adblock ? "1" : "0"));
    co_return;
  };
  t.load_plans = [record](tb::StatePtr, tb::command::LoadPlans c) -> asio::awaitable<void> {
    record("task load_plans " + c.country);
    co_return;
  };
  t.checkout = [record](tb::StatePtr, tb::command::Checkout c) -> asio::awaitable<void> {
    record("task checkout " + c.plan_slug + " " + c.payment_method + " " + c.country_code);
    co_return;
  };
  // A plain function and not a coroutine: the line is written during the call itself, with nothing
  // to spawn.
  t.start_payment_watch = [record](const tb::StatePtr&, std::string url) { record("task start_payment_watch " + url); };
  t.redeem = [record](tb::StatePtr, tb::command::Redeem c) -> asio::awaitable<void> {
    record("task redeem " + c.code);
    co_return;
  };
  t.load_tickets = [record](tb::StatePtr) -> asio::awaitable<void> {
    record("task load_tickets");
    co_return;
  };
  t.load_ticket = [record](tb::StatePtr, tb::command::LoadTicket c) -> asio::awaitable<void> {
    record("task load_ticket " + c.slug);
    co_return;
  };
  t.create_ticket = [record](tb::StatePtr, tb::command::CreateTicket c) -> asio::awaitable<void> {
    record("task create_ticket " + c.subject + " " + c.category + " " + c.message);
    co_return;
  };
  t.reply_ticket = [record](tb::StatePtr, tb::command::ReplyTicket c) -> asio::awaitable<void> {
    record("task reply_ticket " + c.slug + " " + c.text);
    co_return;
  };
  t.load_referrals = [record](tb::StatePtr) -> asio::awaitable<void> {
    record("task load_referrals");
    co_return;
  };
  t.load_devices = [record](tb::StatePtr) -> asio::awaitable<void> {
    record("task load_devices");
    co_return;
  };
  t.remove_device = [record](tb::StatePtr, tb::command::RemoveDevice c) -> asio::awaitable<void> {
    record("task remove_device " + std::to_string(c.id));
    co_return;
  };
  t.request_pair_code = [record](tb::StatePtr) -> asio::awaitable<void> {
    record("task request_pair_code");
    co_return;
  };
  t.request_happ_link = [record](tb::StatePtr) -> asio::awaitable<void> {
    record("task request_happ_link");
    co_return;
  };
  t.refresh_routing_list = [record](tb::StatePtr, std::string list, bool force) -> asio::awaitable<void> {
    record("task refresh_routing_list " + list + " force=" + (force ? "1" : "0"));
    co_return;
  };
  t.check_update = [record](tb::StatePtr) -> asio::awaitable<void> {
    record("task check_update");
    co_return;
  };
  return t;
}

// Reads the backend's events with bounded waits.
class EventProbe {
 public:
  explicit EventProbe(tb::BackendHandle& handle) : handle_(handle) {}

  std::optional<tb::BackendEvent> next(std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Tries the queue before the clock, so an event that is already there is returned even with
      // a zero limit.
      if (auto e = handle_.try_recv()) return e;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(1ms);
    }
  }
  // The next event of kind E, skipping others; none after `limit`.
  template <class E>
  std::optional<E> next_of(std::chrono::milliseconds limit = 5s) {
    // One deadline covers the whole search, so a stream of other events cannot prolong it. The
    // skipped events are consumed: a later next_of() for one of those kinds will not find them.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Rounds down to whole milliseconds, so less than 1 ms left counts as none.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      auto e = next(left);
      if (!e) return std::nullopt;
      if (auto* hit = std::get_if<E>(&*e)) return *hit;
    }
  }
  // Every event that arrives within `window`.
  std::vector<tb::BackendEvent> collect(std::chrono::milliseconds window) {
    // Takes the full window even when events come early, as silence until the end is part of what
    // a caller checks.
    std::vector<tb::BackendEvent> out;
    const auto deadline = std::chrono::steady_clock::now() + window;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return out;
      if (auto e = next(left)) out.push_back(std::move(*e));
    }
  }

 private:
  tb::BackendHandle& handle_;
};

// Reduces events to their names, for tests that compare order and not content.
inline std::vector<std::string> kinds(const std::vector<tb::BackendEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.emplace_back(tb::kind_name(e));
  return out;
}

// A file that cannot be opened reads as an empty string, so check for existence where the
// difference matters. Binary mode keeps line ends as they are on disk.
inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Replaces the file's whole content.
inline void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// `roots` is the test authority's certificate, without which the client would refuse the fake's
// HTTPS. Each stage may take 3 s, less than the default 5 s waits, so one stalled stage fails
// before the test stops waiting.
inline tw_api::client::AgentSettings agent_settings(const std::string& roots) {
  return tw_api::client::AgentSettings{.roots_pem = roots,
                                       .user_agent = tw_api::client::user_agent_for("0.4.21"),
                                       .connect_timeout = 3000ms,
                                       .send_body_timeout = 3000ms,
                                       .response_head_timeout = 3000ms,
                                       .response_body_timeout = 3000ms};
}

// The fake service, a temporary data folder and the fakes, ready to start a backend.
class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = &fresh_log();
    auto ca = fake_service::TestCa::create();
    ASSERT_TRUE(ca) << ca.error().report();
    ca_ = std::make_unique<fake_service::TestCa>(std::move(*ca));
    auto identity = ca_->issue("127.0.0.1", {"127.0.0.1"});
    ASSERT_TRUE(identity) << identity.error().report();
    auto fake = fake_service::FakeService::start(*identity);
    ASSERT_TRUE(fake) << fake.error().report();
    service_ = std::move(*fake);
    agent_ = std::make_shared<tw_api::client::CurlAgent>(agent_settings(ca_->pem()));
    dir_ = tw::testing::make_temp_dir("tw-backend");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    // The error code form does not throw, so a folder that cannot be removed does not fail the
    // test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A client of its own for tests that need no backend; without a token it is signed out.
  std::shared_ptr<tw_api::ApiClient> make_client(std::optional<std::string> token = std::nullopt) {
    auto api = std::make_shared<tw_api::ApiClient>(std::vector<std::string>{service_->base_url()}, agent_, "0.4.21");
    api->set_token(std::move(token));
    return api;
  }

  // Every log line so far that contains `part`.
  std::vector<std::string> lines_with(const std::string& part) const {
    std::vector<std::string> out;
    for (const auto& line : log_->lines()) {
      if (line.find(part) != std::string::npos) out.push_back(line);
    }
    return out;
  }

  // Points at the process-wide sink and does not own it.
  tw::testing::LogLines* log_ = nullptr;
  std::unique_ptr<fake_service::TestCa> ca_;
  std::unique_ptr<fake_service::FakeService> service_;
  std::shared_ptr<tw_api::client::CurlAgent> agent_;
  fs::path dir_;
};

class BackendFixture : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    control_ = std::make_shared<FakeServiceControl>(journal_);
    sealer_ = platform::make_fake_sealer();
  }
  void TearDown() override {
    // First, because the backend writes usage.json into the folder as it ends and its callbacks
    // use this fixture.
    stop_backend();
    ServiceFixture::TearDown();
  }

  tb::BackendSetup setup() {
    tb::BackendSetup s;
    s.base_urls = {service_->base_url()};
    s.agent = agent_;
    s.data_dir = dir_;
    s.make_vpn = [this](tw::async::RuntimeHandle) {
      auto v = std::make_shared<ScriptedVpn>(journal_);
      // Keeps a second owner of the controller for the test. vpn_ is null until the backend has
      // called this.
      vpn_ = v;
      return v;
    };
    s.sealer = sealer_;
    s.service = control_;
    s.open_url = [this](const std::string& url) -> tw::Status {
      // Journals the address where the program would open a browser.
      journal_.add("open " + url);
      return {};
    };
    s.site_origin = "https://site.test";
    s.tasks = recording_tasks(journal_, connect_script_);
    // Copied here, so a test that wants another period sets refresh_period_ before the start.
    s.refresh_period = refresh_period_;
    // Reads now_ at each call without a lock, so a test sets it before the backend runs.
    s.clock = [this] { return now_; };
    return s;
  }

  void start_backend(std::optional<std::string> token = std::nullopt) {
    handle_.emplace(tb::start([this] { ++repaints_; }, std::move(token), "en", std::nullopt, setup()));
    // The probe refers to the handle inside the optional, so it is made after it and dropped
    // before it.
    probe_.emplace(*handle_);
  }
  // Sends the commands and skips the two start-up events.
  void start_and_settle(std::optional<std::string> token = std::nullopt) {
    start_backend(std::move(token));
    // next_of() also swallows the Usage event that comes before ServiceStatus.
    ASSERT_TRUE(probe_->next_of<tb::event::ServiceStatus>());
  }
  // Drops the handle: the backend's queue closes and it shuts down.
  void stop_backend() {
    // Does nothing when no handle is left, so TearDown may follow a test that already stopped the
    // backend.
    if (handle_) {
      EXPECT_TRUE(handle_->shut_down(5s)) << "the backend did not end";
    }
    probe_.reset();
    handle_.reset();
  }
  void send(tb::BackendCommand c) { handle_->send(std::move(c)); }

  // A date in mid-month, so yesterday is in the same month.
  std::chrono::system_clock::time_point now_ = std::chrono::sys_days{std::chrono::year{2026} / 12 / 19} + 10h;
  // One hour, so the periodic refresh stays out of a normal test.
  std::chrono::milliseconds refresh_period_ = 3600s;
  Journal journal_;
  std::shared_ptr<std::atomic<ConnectScript>> connect_script_ =
      std::make_shared<std::atomic<ConnectScript>>(ConnectScript::Hold);
  std::shared_ptr<FakeServiceControl> control_;
  std::shared_ptr<platform::Sealer> sealer_;
  std::shared_ptr<ScriptedVpn> vpn_;
  std::atomic<int> repaints_{0};
  // Declared after the journal, the fakes and the counter, so it is destroyed before them.
  std::optional<tb::BackendHandle> handle_;
  std::optional<EventProbe> probe_;
};

}  // namespace backend_testing
