// Session start and drop on the fake route table and an in-memory adapter: the start
// order, every failure's rollback, and a clean table after drop.
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/fake_route_table.h"
#include "platform/fake_tun.h"
#include "tw/async.h"
#include "tw/log.h"
#include "os_text.h"
#include "tw/testing/log_lines.h"
#include "tw/testing/temp_dir.h"
#include "tw_net/net_error.h"
#include "tw_net/session.h"
#include "tw_engine/stack.h"

namespace fs = std::filesystem;
using namespace tw_net;
using asio::ip::make_address;
using platform::RouteRow;

namespace {

class NoDialer final : public tw_engine::NodeDialer {
 public:
  asio::awaitable<tw::Result<tw_engine::RelayHalves>> dial_tcp(tw_engine::Destination, tw_engine::Bytes) override {
    co_return tw::fail("no node in this test");
  }
};

RouteRow row(const char* dest, int prefix, std::optional<const char*> gateway, std::uint32_t index) {
  RouteRow r;
  r.destination = make_address(dest);
  r.prefix = static_cast<std::uint8_t>(prefix);
  if (gateway) r.gateway = make_address(*gateway);
  r.if_index = index;
  return r;
}

class SessionTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = tw::testing::make_temp_dir("tw-session");
    log_ = &tw::testing::LogLines::install();
    table_ = std::make_shared<platform::FakeRouteTable>(std::vector<RouteRow>{
        row("0.0.0.0", 0, "192.168.1.1", 12), row("192.168.1.0", 24, std::nullopt, 12)});
    before_ = table_->rows();
    config_ = SessionConfig::default_config();
    config_.state_dir = root_ / "tarnwell" / "state";
  }
  void TearDown() override { fs::remove_all(root_); }

  SessionDeps deps() {
    SessionDeps d;
    d.routes = table_;
    d.runtime = runtime_.handle();
    d.state_root = root_;
    d.make_link = [this](const tw_proto::ClientConfig&, std::shared_ptr<tw_engine::net::ProtectSocket>) {
      NodeLink link;
      link.dialer = std::make_shared<NoDialer>();
      link.close_mux_sessions = [this] { ++mux_closes_; };
      link.unreachable_for = [] { return std::chrono::steady_clock::duration::zero(); };
      link.probe = [this](tw_engine::ProbeTarget) -> asio::awaitable<bool> { co_return probe_passes_; };
      return link;
    };
    d.create_tun = [this](const SessionConfig& c) -> tw::Result<TunDevice> {
      if (tun_fails_) return tw::fail("create adapter: access denied");
      auto pair = platform::make_fake_tun_pair(runtime_.handle().executor(), c.tun_name, 23);
      peer_ = pair.peer;
      return device::adopt_tun_device(c, pair.device);
    };
    return d;
  }

  tw::Result<std::unique_ptr<Session>> start(SessionDeps d, const char* server = "203.0.113.7") {
    auto node = tw_proto::ClientConfig{};
    node.server = server;
    node.port = 443;
    auto task = runtime_.handle().spawn(Session::start(config_, node, tw_engine::RouterRules{}, std::move(d)));
    auto result = task.wait();
    if (!result) return tw::fail(std::move(result).error());
    return std::move(*result);
  }

  bool journal_exists() { return fs::exists(config_.state_dir / "netstate.json"); }
  // The whole log, for a failure's message.
  std::string log_text() const {
    std::string all;
    for (const auto& l : log_->lines()) all += l + "\n";
    return all;
  }

  fs::path root_;
  tw::testing::LogLines* log_ = nullptr;
  std::shared_ptr<platform::FakeRouteTable> table_;
  std::vector<RouteRow> before_;
  SessionConfig config_;
  tw::async::Runtime runtime_;
  std::shared_ptr<platform::FakeTunPeer> peer_;
  bool tun_fails_ = false;
  bool probe_passes_ = true;
  int mux_closes_ = 0;
};

TEST_F(SessionTest, UpAndDownLeavesTheTableAsItWas) {
  auto d = deps();
  d.probe_target = tw_engine::ProbeTarget{};
  auto session = start(std::move(d));
  ASSERT_TRUE(session) << session.error().report();
  EXPECT_TRUE(log_->has("INFO node probe OK"));
  EXPECT_TRUE(log_->has("INFO VPN up on twtun0 (10.8.0.2 → [203.0.113.7])"));
  auto rows = table_->rows();
  EXPECT_NE(std::find(rows.begin(), rows.end(), row("0.0.0.0", 1, std::nullopt, 23)), rows.end());
  EXPECT_NE(std::find(rows.begin(), rows.end(), row("128.0.0.0", 1, std::nullopt, 23)), rows.end());
  EXPECT_NE(std::find(rows.begin(), rows.end(), row("203.0.113.7", 32, "192.168.1.1", 12)), rows.end());
  EXPECT_TRUE(journal_exists());
  EXPECT_EQ((*session)->node_entries(), (std::vector<std::string>{"203.0.113.7", "203.0.113.7"}));
  EXPECT_EQ((*session)->node_address(), "203.0.113.7");
  EXPECT_EQ((*session)->route_state().watched_routes.size(), 1u);
  EXPECT_EQ((*session)->traffic_interfaces(), std::nullopt);

  EXPECT_EQ((*session)->drop(), 0u);
  EXPECT_TRUE(log_->has("INFO VPN down (0 undo step(s) failed)"));
  EXPECT_EQ(table_->rows(), before_);
  EXPECT_FALSE(journal_exists());
}

TEST_F(SessionTest, TheDownLineNamesTheUndoStepsThatFailed) {
  struct Case {
    const char* name;
    bool refuse_delete;   // the table refuses to delete the second half route
    bool adapter_routes;  // the adapter's routes are still there at the rollback
    std::uint32_t failed;
    std::string line;
  };
  const std::string denied = tw::Error::from_os(EACCES).report();  // the system's own words
  const Case cases[] = {
      {"refused", true, true, 1, "INFO VPN down (1 undo step(s) failed: delete route 128.0.0.0/1: " + denied + ")"},
      // Gone with the adapter is undone, not failed.
      {"gone with the adapter", true, false, 0, "INFO VPN down (0 undo step(s) failed)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_->take();
    auto session = start(deps());
    ASSERT_TRUE(session) << session.error().report();
    if (!c.adapter_routes) {
      auto rows = table_->rows();
      std::erase_if(rows, [](const RouteRow& r) { return r.if_index == 23u; });
      table_->set_rows(rows);
    }
    platform::FakeRouteTable::Faults faults;
    if (c.refuse_delete) {
      faults.on_remove = [](const RouteRow& r) -> tw::Status {
        if (r.destination == asio::ip::make_address("128.0.0.0")) return tw::fail(tw::Error::from_os(EACCES));
        return {};
      };
    }
    table_->set_faults(faults);
    EXPECT_EQ((*session)->drop(), c.failed);
    EXPECT_TRUE(log_->has(c.line)) << log_text();
    table_->set_faults({});
    table_->set_rows(before_);
  }
}

// At a switch the adapter closes while the rollback runs, and the system drops its routes
// then: a route listed a moment before is gone at its delete. That is undone, not failed,
// whichever way the system says so: no such route (Linux), or no such interface (a Windows
// delete that cannot find the row's interface), also while the system still lists the
// interface's rows.
TEST_F(SessionTest, AnAdapterThatGoesDuringTheRollbackFailsNoStep) {
  struct Case {
    const char* name;
    int code;     // the delete's answer once the adapter is gone
    bool listed;  // the gone adapter's rows are still listed
  };
  for (const Case& c : {Case{"no such route", ESRCH, false}, Case{"no such interface", ENODEV, false},
                        Case{"no such interface, its rows not yet dropped", ENODEV, true}}) {
    SCOPED_TRACE(c.name);
    log_->take();
    auto session = start(deps());
    ASSERT_TRUE(session) << session.error().report();
    auto gone = std::make_shared<bool>(false);
    platform::FakeRouteTable::Faults faults;
    faults.before_remove = [gone, listed = c.listed](std::vector<RouteRow>& rows) {
      // The first delete of an adapter route is the moment the adapter goes.
      if (*gone) return;
      *gone = std::any_of(rows.begin(), rows.end(), [](const RouteRow& r) { return r.if_index == 23u; });
      if (!listed) std::erase_if(rows, [](const RouteRow& r) { return r.if_index == 23u; });
    };
    faults.on_remove = [gone, code = c.code](const RouteRow& r) -> tw::Status {
      if (*gone && r.if_index == 23u) return tw::fail(tw::Error::from_os(code).context("delete route"));
      return {};
    };
    table_->set_faults(faults);
    EXPECT_EQ((*session)->drop(), 0u);
    EXPECT_TRUE(*gone);
    EXPECT_TRUE(log_->has("INFO VPN down (0 undo step(s) failed)")) << log_text();
    auto rows = table_->rows();
    std::erase_if(rows, [](const RouteRow& r) { return r.if_index == 23u; });  // the system's to drop
    EXPECT_EQ(rows, before_);
    EXPECT_FALSE(journal_exists());
    table_->set_faults({});
    table_->set_rows(before_);
  }
}

TEST_F(SessionTest, AHeldLockRefusesWithBusyAndChangesNothing) {
  auto holder = windows::StateLock::acquire(config_.state_dir, root_);
  ASSERT_TRUE(holder);
  auto refused = start(deps());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().report(), "another Tarnwell helper holds the network state");
  EXPECT_EQ(table_->rows(), before_);
}

TEST_F(SessionTest, AJournalLeftBehindIsReplayedFirst) {
  fs::create_directories(config_.state_dir);
  table_->set_rows({row("0.0.0.0", 0, "192.168.1.1", 12), row("192.168.1.0", 24, std::nullopt, 12),
                    row("0.0.0.0", 1, std::nullopt, 40)});
  {
    std::ofstream(config_.state_dir / "netstate.json")
        << R"({"version":1,"pid":1,"entries":[{"kind":"route","dest":"0.0.0.0","prefix":1,"if_index":40}]})";
  }
  auto session = start(deps());
  ASSERT_TRUE(session) << session.error().report();  // the old split route was ours, now gone
  EXPECT_TRUE(log_->has("WARN recovered 1 network change(s) left by a previous session"));
}

TEST_F(SessionTest, AnotherVpnsSplitRouteRefusesTheStart) {
  table_->set_rows({row("0.0.0.0", 0, "192.168.1.1", 12), row("128.0.0.0", 1, std::nullopt, 17)});
  auto refused = start(deps(), "node.invalid");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().report(), "other-vpn:17");  // before any lookup
  EXPECT_EQ(NetError::from(refused.error()), NetError::other_vpn(17));
  EXPECT_TRUE(log_->has("WARN another tunnel (interface #17) already routes 0.0.0.0/1 or 128.0.0.0/1; not starting"));
}

TEST_F(SessionTest, AFailedProbeLeavesNoJournalAdapterOrRoute) {
  auto d = deps();
  d.probe_target = tw_engine::ProbeTarget{};
  probe_passes_ = false;
  auto refused = start(std::move(d));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().report(), "node probe failed (no route was changed)");
  EXPECT_EQ(mux_closes_, 1);
  EXPECT_FALSE(journal_exists());
  EXPECT_EQ(peer_, nullptr);
  EXPECT_EQ(table_->rows(), before_);
}

TEST_F(SessionTest, AnAdapterFailureRemovesTheJournal) {
  tun_fails_ = true;
  auto refused = start(deps());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().report(), "create adapter: access denied");
  EXPECT_FALSE(journal_exists());
  EXPECT_EQ(mux_closes_, 1);
}

TEST_F(SessionTest, ARequiredRouteFailureRollsBackTheNodeRoute) {
  table_->set_faults({.on_add = [](const RouteRow& r) {
    return r.destination == make_address("0.0.0.0") && r.prefix == 1 ? tw::Status(tw::fail("access denied"))
                                                                      : tw::Status();
  }});
  auto refused = start(deps());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().report(),
            "network setup failed (rolled back, 0 undo step(s) failed): add route 0.0.0.0/1: access denied");
  EXPECT_EQ(table_->rows(), before_);
  EXPECT_FALSE(journal_exists());
}

TEST_F(SessionTest, DnsServersOfMixedFamiliesFailTheSetupAndRollBack) {
  config_.dns = {make_address("1.1.1.1"), make_address("2606:4700::1111")};
  auto refused = start(deps());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "network setup failed (rolled back, 0 undo step(s) failed)");
  EXPECT_EQ(table_->rows(), before_);
  EXPECT_FALSE(journal_exists());
}

// The start's later failures: each leaves the machine as it was, with no journal file, no
// adapter and the state lock free for the next start.
TEST_F(SessionTest, LaterStartFailuresUndoWhatWasDone) {
  using Lookup = asio::awaitable<tw::Result<std::vector<asio::ip::address>>>;
  struct Case {
    const char* name;
    const char* server;
    std::function<void(SessionDeps&)> arrange;
    std::string error;      // the whole report
    bool adapter_made;      // the step failed after the adapter was created
    int mux_closes;
  };
  std::unique_ptr<tw_engine::TunStack> other_stack;
  const fs::path temp = config_.state_dir / "netstate.json.tmp";
  const Case cases[] = {
      {"the journal cannot be created", "203.0.113.7",
       [&](SessionDeps&) { fs::create_directories(temp); },  // the save's temporary file cannot be made
       "create " + temp.string() + ": " + tw_net_test::folder_in_the_way(), false, 0},
      {"the packet engine fails to start", "203.0.113.7",
       [&](SessionDeps&) {
         // Only one packet engine runs in a process.
         auto pair = platform::make_fake_tun_pair(runtime_.handle().executor(), "other0", 31);
         auto engine = tw_engine::Engine::make(std::make_shared<NoDialer>(), tw_engine::Router::empty(),
                                               std::make_shared<tw_engine::net::NoProtect>());
         auto stack = tw_engine::TunStack::start(runtime_.handle(), engine, pair.device);
         ASSERT_TRUE(stack) << stack.error().report();
         other_stack = std::move(*stack);
       },
       "a TunStack is already running in this process", true, 1},
      {"a node name with IPv6 addresses only", "node6.example",
       [](SessionDeps& d) {
         d.resolve = [](std::string, std::uint16_t) -> Lookup {
           co_return std::vector<asio::ip::address>{make_address("2001:db8::7"), make_address("2001:db8::8")};
         };
       },
       "node node6.example has no IPv4 address", false, 0},
      {"a failed host lookup", "node.example",
       [](SessionDeps& d) {
         d.resolve = [](std::string, std::uint16_t) -> Lookup { co_return tw::fail("Host not found"); };
       },
       "resolve node node.example: Host not found", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mux_closes_ = 0;
    peer_.reset();
    std::weak_ptr<platform::TunDevice> adapter;
    auto d = deps();
    d.create_tun = [&, inner = d.create_tun](const SessionConfig& config) -> tw::Result<TunDevice> {
      auto made = inner(config);
      if (made) adapter = made->device;
      return made;
    };
    c.arrange(d);
    auto refused = start(std::move(d), c.server);
    other_stack.reset();
    fs::remove_all(temp);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().report(), c.error);
    EXPECT_EQ(table_->rows(), before_);
    EXPECT_FALSE(journal_exists());
    EXPECT_EQ(peer_ != nullptr, c.adapter_made);
    EXPECT_TRUE(adapter.expired()) << "the adapter was not closed";
    EXPECT_EQ(mux_closes_, c.mux_closes);
    EXPECT_TRUE(windows::StateLock::acquire(config_.state_dir, root_)) << "the state lock was kept";
  }
}

TEST_F(SessionTest, TheSystemResolversFailureCarriesTheResolveContext) {
  auto refused = start(deps(), "localhost6.invalid");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "resolve node localhost6.invalid");
  EXPECT_FALSE(journal_exists());
}

TEST(NodeAddresses, Ipv4OnlyWithoutAdjacentRepeats) {
  const std::vector<asio::ip::address> resolved = {make_address("192.0.2.1"), make_address("2001:db8::1"),
                                                   make_address("192.0.2.1"), make_address("192.0.2.2"),
                                                   make_address("192.0.2.1")};
  const auto addresses = node_ipv4_addresses(resolved);
  ASSERT_EQ(addresses.size(), 3u);
  EXPECT_EQ(addresses[0].to_string(), "192.0.2.1");
  EXPECT_EQ(addresses[1].to_string(), "192.0.2.2");
  EXPECT_EQ(addresses[2].to_string(), "192.0.2.1");
  EXPECT_TRUE(node_ipv4_addresses({make_address("2001:db8::1")}).empty());
}

TEST(RouterFromSpec, ExtraEntriesMergeWithAsciiCaseFolding) {
  tw_engine::RouterRules rules;
  rules.always_direct = {"Node.Example", "ÄRGER.example"};
  const auto merged = session::merge_always_direct(rules, {"node.EXAMPLE", "äRGER.example", "203.0.113.7", "203.0.113.7"});
  EXPECT_EQ(merged.always_direct,
            (std::vector<std::string>{"Node.Example", "ÄRGER.example", "äRGER.example", "203.0.113.7"}));
  auto router = session::router_from_spec(tw_engine::RouterRules{}, {"203.0.113.7"});
  EXPECT_EQ(router.decide(make_address("203.0.113.7"), std::nullopt), tw_engine::RouteDecision::Direct);
  EXPECT_EQ(router.decide(make_address("198.51.100.1"), std::nullopt), tw_engine::RouteDecision::Proxy);
}

}  // namespace
