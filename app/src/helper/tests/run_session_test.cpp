// The session task over the real network session, on the fake route table and an
// in-memory adapter: what it reports for each failing step and for a good start.
#include <filesystem>

#include <gtest/gtest.h>

#include "fakes.h"
#include "helper/handlers.h"
#include "helper/tw_net_starter.h"
#include "platform/fake_route_table.h"
#include "platform/fake_tun.h"
#include "platform/tun.h"
#include "tw/testing/log_lines.h"
#include "tw/testing/temp_dir.h"
#include "tw_net/device.h"
#include "tw_net/windows/state_dir.h"

namespace fs = std::filesystem;

namespace helper_test {
namespace {

using asio::ip::make_address;
using platform::RouteRow;
using tarnwell::helper::HelperState;

// Every dial through this link fails, so relayed traffic has nowhere to go in these tests. A start
// can still succeed, because the node check goes through the link's separate `probe` function and
// not through the dialer.
class NoDialer final : public tw_engine::NodeDialer {
 public:
  asio::awaitable<tw::Result<tw_engine::RelayHalves>> dial_tcp(tw_engine::Destination, tw_engine::Bytes) override {
    co_return tw::fail("no node in this test");
  }
};

// Without a gateway the row's `gateway` field is left at its default, which is how the tests write
// an on-link route. The prefix is narrowed to eight bits, enough for the 0 and 1 used for split
// and default routes as well as for longer ones.
RouteRow row(const char* dest, int prefix, std::optional<const char*> gateway, std::uint32_t index) {
  RouteRow r;
  r.destination = make_address(dest);
  r.prefix = static_cast<std::uint8_t>(prefix);
  if (gateway) r.gateway = make_address(*gateway);
  r.if_index = index;
  return r;
}

using Addresses = std::vector<asio::ip::address>;

// Fixture around a real `TwNetStarter` whose outside world is replaced. The callbacks given to the
// starter hold `this` and read the fixture's fields when a step runs, so a test may change
// `probe_passes_`, `tun_fails_` or `answer_` after the starter was made. It also means that no
// session task may outlive the fixture; the tests wait for `start_task` and call `stop` for this.
class RealSessionTask : public testing::Test {
 protected:
  void SetUp() override {
    root_ = tw::testing::make_temp_dir("tw-helper-session");
    ASSERT_FALSE(root_.empty());
    // The state directory lies two levels below `root_`, and `root_` itself is handed over as
    // `state_root`, so a single remove_all of the root clears everything.
    state_dir_ = root_ / "tarnwell" / "state";
    log_ = &tw::testing::LogLines::install();
    table_ = std::make_shared<platform::FakeRouteTable>(
        std::vector<RouteRow>{row("0.0.0.0", 0, "192.168.1.1", 12), row("192.168.1.0", 24, std::nullopt, 12)});
    // This snapshot is what the table must equal again after a stop, and what each failure case is
    // reset to.
    before_ = table_->rows();
  }
  void TearDown() override { fs::remove_all(root_); }

  std::shared_ptr<tarnwell::helper::TwNetStarter> starter() {
    tarnwell::helper::TwNetStarterOptions o;
    o.runtime = runtime_.handle();
    o.routes = table_;
    o.state_dir = state_dir_;
    o.state_root = root_;
    o.make_link = [this](const tw_proto::ClientConfig&, std::shared_ptr<tw_engine::net::ProtectSocket>) {
      tw_net::NodeLink link;
      link.dialer = std::make_shared<NoDialer>();
      link.close_mux_sessions = [] {};
      link.unreachable_for = [] { return std::chrono::steady_clock::duration::zero(); };
      // The delay comes before the answer, which leaves a window in which another command can
      // cancel the start while it is probing. `probe_passes_` is read after the delay.
      link.probe = [this](tw_engine::ProbeTarget) -> asio::awaitable<bool> {
        auto wait = tw::async::sleep_for(probe_takes_);
        co_await std::move(wait);
        co_return probe_passes_;
      };
      return link;
    };
    // A scripted failure returns before a pair is made, so nothing is added to `peers_`. Otherwise
    // the session adopts one end and the fixture keeps the other alive in `peers_`.
    o.create_tun = [this](const tw_net::SessionConfig& c) -> tw::Result<tw_net::TunDevice> {
      if (tun_fails_) return tw::fail("create adapter: access denied");
      auto pair = platform::make_fake_tun_pair(runtime_.handle().executor(), c.tun_name, 23);
      peers_.push_back(pair.peer);
      return tw_net::device::adopt_tun_device(c, pair.device);
    };
    // The host name and port are ignored: each lookup yields whatever `answer_` holds when it
    // runs, be it a list of addresses or an error.
    o.resolve = [this](std::string, std::uint16_t) -> asio::awaitable<tw::Result<Addresses>> {
      co_return answer_;
    };
    return std::make_shared<tarnwell::helper::TwNetStarter>(std::move(o));
  }

  // Runs one start command's handler and its session task to the end; the events it sent.
  std::vector<HelperEvent> start(const std::shared_ptr<HelperState>& state, tw_protocol::StartParams params) {
    auto [tx, rx] = tw::async::UnboundedQueue<HelperEvent>::make();
    // Capturing `params` by reference works because `block_on` returns after the coroutine has
    // ended. The queue's sender is copied into the closure, and `handle_start` gets it from there.
    auto handled = runtime_.block_on([&, tx = tx]() -> asio::awaitable<void> {
      auto op = tarnwell::helper::handle_start(std::move(params), state, tx);
      co_await std::move(op);
    });
    EXPECT_TRUE(handled);
    // The handler returns before the session task is done, so the task is waited for separately.
    // This must come before the drain below, since `try_recv` takes what is queued and does not
    // wait for later events.
    if (state->start_task) (void)state->start_task.wait();
    std::vector<HelperEvent> out;
    while (auto e = rx.try_recv()) out.push_back(std::move(*e));
    return out;
  }

  // Calls the stop routine directly instead of sending a command, so no events are collected; the
  // effects are checked through the log, the table and the journal.
  void stop(const std::shared_ptr<HelperState>& state) {
    auto done = runtime_.block_on([state]() -> asio::awaitable<void> {
      auto op = tarnwell::helper::stop_session(state);
      co_await std::move(op);
    });
    EXPECT_TRUE(done);
  }

  static HelperEvent state_event(tw_protocol::TunnelState s, std::optional<std::string> detail = std::nullopt) {
    return HelperEvent::State{s, std::move(detail)};
  }

  // The journal is expected to exist while a session is up and to be gone after a stop or a failed
  // start.
  bool journal_exists() const { return fs::exists(state_dir_ / "netstate.json"); }

  fs::path root_, state_dir_;
  tw::testing::LogLines* log_ = nullptr;
  std::shared_ptr<platform::FakeRouteTable> table_;
  std::vector<RouteRow> before_;
  tw::async::Runtime runtime_{tw::async::RuntimeOptions{.workers = 3, .name = "session-task"}};
  // Declared after `runtime_`, so the peers are destroyed first, while the runtime whose executor
  // they were made with still exists.
  std::vector<std::shared_ptr<platform::FakeTunPeer>> peers_;
  bool probe_passes_ = true;
  std::chrono::milliseconds probe_takes_{0};
  bool tun_fails_ = false;
  tw::Result<Addresses> answer_ = Addresses{make_address("198.51.100.20")};
};

TEST_F(RealSessionTask, EachFailingStepIsReportedWithItsChainAndLeavesNothingBehind) {
  using tw_protocol::TunnelState;
  // `fault` arranges the failure just before the start, and `detail` is the full error text
  // expected both in the failed event and in the log.
  struct Case {
    const char* name;
    const char* server;
    std::function<void()> fault;
    std::string detail;
  };
  // Lives outside the loop so that the lock taken by the first case stays held through that case's
  // start; the reset at the top of the next round releases it.
  std::optional<tw_net::windows::StateLock> holder;
  const std::vector<Case> cases = {
      {"lock held elsewhere", "203.0.113.7",
       [&] { holder.emplace(std::move(*tw_net::windows::StateLock::acquire(state_dir_, root_))); },
       "another Tarnwell helper holds the network state"},
      {"another VPN's split route", "203.0.113.7",
       [&] { table_->set_rows({row("0.0.0.0", 0, "192.168.1.1", 12), row("128.0.0.0", 1, std::nullopt, 17)}); },
       "other-vpn:17"},
      {"lookup error", "node.example", [&] { answer_ = tw::fail("Host not found (authoritative)"); },
       "resolve node node.example: Host not found (authoritative)"},
      {"IPv6 only", "node.example", [&] { answer_ = Addresses{make_address("2001:db8::7")}; },
       "node node.example has no IPv4 address"},
      {"probe", "203.0.113.7", [&] { probe_passes_ = false; }, "node probe failed (no route was changed)"},
      {"adapter", "203.0.113.7", [&] { tun_fails_ = true; }, "create adapter: access denied"},
      {"required route", "203.0.113.7",
       [&] {
         table_->set_faults({.on_add = [](const RouteRow& r) {
           return r.prefix == 1 && r.destination == make_address("0.0.0.0") ? tw::Status(tw::fail("access denied"))
                                                                            : tw::Status();
         }});
       },
       "network setup failed (rolled back, 0 undo step(s) failed): add route 0.0.0.0/1: access denied"},
      {"required route, and one undo fails", "203.0.113.7",
       [&] {
         // Here each /1 route is refused and each removal fails too. The expected count of 1
         // therefore stands for one change made before the refused route that could not be taken
         // back.
         table_->set_faults({.on_add = [](const RouteRow& r) {
                               return r.prefix == 1 ? tw::Status(tw::fail("access denied")) : tw::Status();
                             },
                             .on_remove = [](const RouteRow&) { return tw::Status(tw::fail("element not found")); }});
       },
       "network setup failed (rolled back, 1 undo step(s) failed): add route 0.0.0.0/1: access denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so everything a fault may have changed is put back before the
    // next fault is applied. A new case that touches another field, such as `probe_takes_`, needs
    // its own reset here.
    table_->set_rows(before_);
    table_->set_faults({});
    holder.reset();
    probe_passes_ = true;
    tun_fails_ = false;
    answer_ = Addresses{make_address("198.51.100.20")};
    c.fault();
    const auto table_before = table_->rows();
    log_->take();
    auto state = std::make_shared<HelperState>(runtime_.handle(), starter());
    auto events = start(state, good_params(c.server));
    // The comparison is exact: one probing event, then one failed event. Even a start that fails
    // on the state lock or the lookup has announced probing first.
    EXPECT_EQ(events, (std::vector<HelperEvent>{state_event(TunnelState::probing),
                                                state_event(TunnelState::failed, c.detail)}));
    EXPECT_TRUE(log_->has("WARN session to " + std::string(c.server) + " failed: " + c.detail));
    // With removals refused, a row added by the start stays in the table, so that one case cannot
    // match the earlier rows. The journal check below applies to it all the same.
    if (std::string(c.name) != "required route, and one undo fails") {
      EXPECT_EQ(table_->rows(), table_before);
    }
    EXPECT_FALSE(journal_exists());
    auto guard = state->mutex.try_lock();
    EXPECT_EQ(state->session, nullptr);
  }
}

TEST_F(RealSessionTask, AGoodStartIsConnectedToTheFirstNodeAddressAndStopRestoresTheTable) {
  using tw_protocol::TunnelState;
  // The list mixes a neighbouring repeat, an IPv6 address and a later repeat. The log line below
  // shows the outcome: .1, .1, v6, .2, .1 becomes [.1, .2, .1], so IPv6 is dropped and just the
  // adjacent repeat is merged.
  answer_ = Addresses{make_address("198.51.100.1"), make_address("198.51.100.1"), make_address("2001:db8::1"),
                      make_address("198.51.100.2"), make_address("198.51.100.1")};
  auto state = std::make_shared<HelperState>(runtime_.handle(), starter());
  auto events = start(state, good_params("node.example"));
  EXPECT_EQ(events, (std::vector<HelperEvent>{state_event(TunnelState::probing),
                                              state_event(TunnelState::connected, "198.51.100.1")}));
  // The start's steps in their order, as the log tells them.
  const std::vector<std::string> steps = {"INFO starting session to node.example", "INFO node probe OK",
                                          "INFO VPN up on twtun0 (10.8.0.2 → [198.51.100.1, 198.51.100.2, 198.51.100.1])"};
  auto lines = log_->lines();
  auto at = lines.begin();
  for (const auto& step : steps) {
    // Each search starts where the previous step was found, which checks the order while allowing
    // other lines in between. After a miss `at` is the end, so the later steps are reported as
    // missing too.
    at = std::find(at, lines.end(), step);
    EXPECT_NE(at, lines.end()) << step;
  }
  EXPECT_TRUE(journal_exists());
  EXPECT_NE(table_->rows(), before_);
  stop(state);
  EXPECT_TRUE(log_->has("INFO VPN down (0 undo step(s) failed)"));
  EXPECT_EQ(table_->rows(), before_);
  EXPECT_FALSE(journal_exists());

  // A server given as an address needs no lookup and is the detail itself.
  answer_ = tw::fail("no lookup expected");
  // The same state record is used again, which also checks that a stop leaves it fit for another
  // start. As the lookup is set to fail, reaching connected proves that it was not consulted.
  events = start(state, good_params("203.0.113.9"));
  EXPECT_EQ(events.back(), state_event(TunnelState::connected, "203.0.113.9"));
  stop(state);
  EXPECT_EQ(table_->rows(), before_);
}

// The mended fault: the second start cancels the first inside its probe and waits for its
// rollback, so it never meets the first one's state lock.
TEST_F(RealSessionTask, TwoQuickStartsEndWithTheSecondConnected) {
  using tw_protocol::TunnelState;
  // Keeps the first start in its probe long enough for the second command to arrive there.
  probe_takes_ = 300ms;
  auto state = std::make_shared<HelperState>(runtime_.handle(), starter());
  auto [tx, rx] = tw::async::UnboundedQueue<HelperEvent>::make();
  auto both = runtime_.block_on([&, tx = tx]() -> asio::awaitable<void> {
    auto first = tarnwell::helper::handle_start(good_params("203.0.113.7"), state, tx);
    co_await std::move(first);
    auto second = tarnwell::helper::handle_start(good_params("203.0.113.8"), state, tx);
    co_await std::move(second);
  });
  ASSERT_TRUE(both);
  ASSERT_TRUE(state->start_task.wait());
  std::vector<HelperEvent> events;
  while (auto e = rx.try_recv()) events.push_back(std::move(*e));
  // The cancelled start contributes its probing event and nothing more: no failed event is sent
  // for it, and its end is told by the log line checked next.
  EXPECT_EQ(events, (std::vector<HelperEvent>{state_event(TunnelState::probing), state_event(TunnelState::probing),
                                              state_event(TunnelState::connected, "203.0.113.8")}));
  EXPECT_TRUE(log_->has("INFO start of the session to 203.0.113.7 cancelled and rolled back"));
  stop(state);
  EXPECT_EQ(table_->rows(), before_);
  EXPECT_FALSE(journal_exists());
}

}  // namespace
}  // namespace helper_test
