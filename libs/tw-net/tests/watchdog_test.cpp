#include <filesystem>
#include <tuple>
#include <mutex>

#include <gtest/gtest.h>

#include "os_text.h"
#include "platform/fake_route_table.h"
#include "tw/log.h"
#include "tw/testing/log_lines.h"
#include "tw/testing/temp_dir.h"
#include "tw_net/watchdog.h"

namespace fs = std::filesystem;
using namespace tw_net;
using asio::ip::make_address;
using platform::RouteRow;
using routes::Egress;
using routes::PlannedRoute;

namespace {

RouteRow row(const char* dest, int prefix, std::optional<const char*> gateway, std::uint32_t index) {
  RouteRow r;
  r.destination = make_address(dest);
  r.prefix = static_cast<std::uint8_t>(prefix);
  if (gateway) r.gateway = make_address(*gateway);
  r.if_index = index;
  return r;
}

PlannedRoute node_route(std::uint32_t index, const char* gateway, const char* node) {
  return {index, 32, make_address(gateway), make_address(node), false, false};
}

class WatchdogTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = tw::testing::make_temp_dir("tw-watch");
    log_ = &tw::testing::LogLines::install();
    table_ = std::make_shared<platform::FakeRouteTable>();
    protector_ = std::make_unique<SocketProtector>(table_);
    auto j = journal::Journal::create(root_ / "state", *table_, root_);
    ASSERT_TRUE(j);
    journal_ = std::make_unique<journal::Journal>(std::move(*j));

    // A running session: node 203.0.113.7 through if#12 via 192.168.1.1, tunnel if#23.
    table_->set_rows({row("0.0.0.0", 0, "192.168.1.1", 12), row("203.0.113.7", 32, "192.168.1.1", 12),
                      row("0.0.0.0", 1, std::nullopt, 23), row("128.0.0.0", 1, std::nullopt, 23)});
    state_.egress = Egress{12, make_address("192.168.1.1")};
    state_.node_routes = {node_route(12, "192.168.1.1", "203.0.113.7")};
    state_.watched_routes = state_.node_routes;
    state_.node_addrs = {make_address("203.0.113.7").to_v4()};
    state_.journal = journal_.get();
    state_.tun_index = 23;
    state_.protector = protector_.get();

    hooks_.unreachable_for = [this] { return unreachable_; };
    hooks_.close_mux_sessions = [this] { ++mux_closes_; };
    hooks_.probe_path = [this](std::uint32_t, const std::vector<asio::ip::address_v4>&) {
      ++probes_;
      return path_ok_;
    };
    hooks_.now = [this] { return now_; };
  }
  void TearDown() override { fs::remove_all(root_); }
  void pass() { RouteWatchdog::check(state_, *table_, hooks_); }
  bool has(const RouteRow& r) {
    auto rows = table_->rows();
    return std::find(rows.begin(), rows.end(), r) != rows.end();
  }

  fs::path root_;
  tw::testing::LogLines* log_ = nullptr;
  std::shared_ptr<platform::FakeRouteTable> table_;
  std::unique_ptr<SocketProtector> protector_;
  std::unique_ptr<journal::Journal> journal_;
  NodeRouteState state_;
  WatchdogHooks hooks_;
  std::chrono::steady_clock::duration unreachable_{};
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  bool path_ok_ = true;
  int mux_closes_ = 0;
  int probes_ = 0;
};

TEST_F(WatchdogTest, NoPhysicalDefaultRouteChangesAndLogsNothing) {
  table_->set_rows({row("0.0.0.0", 1, std::nullopt, 23)});
  pass();
  EXPECT_TRUE(log_->take(false).empty());
  EXPECT_EQ(probes_, 0);
  EXPECT_EQ(mux_closes_, 0);
}

TEST_F(WatchdogTest, AHostRouteDeletedByHandIsPutBackInOnePass) {
  ASSERT_TRUE(table_->remove(make_address("203.0.113.7"), 32, std::nullopt, 12));
  pass();
  EXPECT_TRUE(has(row("203.0.113.7", 32, "192.168.1.1", 12)));
  EXPECT_EQ(log_->take(false), std::vector<std::string>{
                              "INFO 1 physical route(s) vanished with the gateway unchanged (Egress { if_index: 12, "
                              "gateway: Some(192.168.1.1) }); putting them back"});
  EXPECT_EQ(mux_closes_, 1);
  EXPECT_EQ(state_.node_routes.size(), 2u);
}

TEST_F(WatchdogTest, ARouteThatCannotBeRestoredIsDroppedFromTheWatchOnce) {
  ASSERT_TRUE(table_->remove(make_address("203.0.113.7"), 32, std::nullopt, 12));
  table_->set_faults({.on_add = [](const RouteRow&) { return tw::Status(tw::fail("refused")); }});
  pass();
  auto lines = log_->take(false);
  EXPECT_EQ(lines.back(), "WARN 1 physical route(s) could not be restored; no longer watching them");
  EXPECT_TRUE(state_.watched_routes.empty());
  EXPECT_EQ(mux_closes_, 0);
  now_ += std::chrono::seconds(20);
  pass();  // nothing left to restore, and the probe passes
  EXPECT_TRUE(log_->take(false).empty());
}

TEST_F(WatchdogTest, FailingNodeConnectsRebuildTheRoutesOutsideTheQuietPeriod) {
  unreachable_ = std::chrono::seconds(6);
  pass();
  auto lines = log_->take(false);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "INFO node connects keep failing with a local-path error for 6s with all routes present "
                      "(Egress { if_index: 12, gateway: Some(192.168.1.1) }); rebuilding them");
  EXPECT_TRUE(has(row("203.0.113.7", 32, "192.168.1.1", 12)));
  EXPECT_EQ(mux_closes_, 1);
  EXPECT_EQ(probes_, 0);

  // Within 15 s of a repair neither the unreachable check nor the probe runs.
  now_ += std::chrono::seconds(14);
  path_ok_ = false;
  pass();
  EXPECT_EQ(probes_, 0);
  EXPECT_EQ(mux_closes_, 1);
  now_ += std::chrono::seconds(1);
  unreachable_ = {};
  pass();
  EXPECT_EQ(probes_, 1);
  EXPECT_EQ(log_->take(false).back(), "INFO the physical path fails a connect() probe with all routes present "
                                 "(Egress { if_index: 12, gateway: Some(192.168.1.1) }); rebuilding them");
}

TEST_F(WatchdogTest, ANewGatewayOnTheSameInterfaceMovesTheNodeRoutes) {
  table_->set_rows({row("0.0.0.0", 0, "192.168.1.254", 12), row("203.0.113.7", 32, "192.168.1.1", 12),
                    row("0.0.0.0", 1, std::nullopt, 23)});
  pass();
  EXPECT_EQ(log_->take(false).front(), "INFO physical network changed (Some(Egress { if_index: 12, gateway: Some(192.168.1.1) }) → "
                                  "Egress { if_index: 12, gateway: Some(192.168.1.254) }); moving the node routes");
  EXPECT_TRUE(has(row("203.0.113.7", 32, "192.168.1.254", 12)));
  EXPECT_FALSE(has(row("203.0.113.7", 32, "192.168.1.1", 12)));
  EXPECT_EQ(state_.egress, (Egress{12, make_address("192.168.1.254")}));
  EXPECT_EQ(state_.watched_routes, std::vector<PlannedRoute>{node_route(12, "192.168.1.254", "203.0.113.7")});
  EXPECT_EQ(mux_closes_, 1);
}

TEST_F(WatchdogTest, ASessionWithoutEgressGetsItsRoutesWhenADefaultRouteAppears) {
  state_.egress.reset();
  state_.node_routes.clear();
  state_.watched_routes.clear();
  table_->set_rows({row("0.0.0.0", 0, "10.0.0.1", 14), row("0.0.0.0", 1, std::nullopt, 23)});
  pass();
  EXPECT_EQ(log_->take(false).front(),
            "INFO physical network changed (None → Egress { if_index: 14, gateway: Some(10.0.0.1) }); moving the node routes");
  EXPECT_TRUE(has(row("203.0.113.7", 32, "10.0.0.1", 14)));
  // Everything added is in the journal, so the final rollback removes it.
  EXPECT_EQ(std::move(*journal_).rollback(), 0u);
  EXPECT_FALSE(has(row("203.0.113.7", 32, "10.0.0.1", 14)));
}

std::vector<RouteRow> sorted(std::vector<RouteRow> rows) {
  std::sort(rows.begin(), rows.end(), [](const RouteRow& a, const RouteRow& b) {
    return std::tie(a.destination, a.prefix, a.gateway, a.if_index, a.metric) <
           std::tie(b.destination, b.prefix, b.gateway, b.if_index, b.metric);
  });
  return rows;
}

// The user had the node's host route before connecting (here with a metric of its own), so
// the session found it in place and did not add it. Rebuilds and moves replace it; the
// rollback, or a recovery of the journal file after a kill, puts it back as it was.
TEST_F(WatchdogTest, AHostRouteOfTheUsersSurvivesRebuildsAndMoves) {
  const auto users = [] {
    RouteRow r = row("203.0.113.7", 32, "192.168.1.1", 12);
    r.metric = 20;
    return r;
  }();
  const std::vector<RouteRow> before = {row("0.0.0.0", 0, "192.168.1.1", 12), users,
                                        row("0.0.0.0", 1, std::nullopt, 23), row("128.0.0.0", 1, std::nullopt, 23)};
  enum class Step { Rebuild, MoveAway, MoveBack };
  enum class End { Rollback, Recovery };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    End end;
  };
  const Case cases[] = {
      {"a rebuild", {Step::Rebuild}, End::Rollback},
      {"a move and back", {Step::MoveAway, Step::MoveBack}, End::Rollback},
      {"a rebuild, a move and back", {Step::Rebuild, Step::MoveAway, Step::MoveBack}, End::Rollback},
      {"a rebuild, a move and back, then a kill", {Step::Rebuild, Step::MoveAway, Step::MoveBack}, End::Recovery},
      {"a move, then a kill", {Step::MoveAway}, End::Recovery},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "state");
    auto j = journal::Journal::create(root_ / "state", *table_, root_);
    ASSERT_TRUE(j) << j.error().report();
    journal_ = std::make_unique<journal::Journal>(std::move(*j));
    table_->set_rows(before);
    state_.egress = Egress{12, make_address("192.168.1.1")};
    state_.node_routes.clear();  // found in place, not added
    state_.watched_routes = {node_route(12, "192.168.1.1", "203.0.113.7")};
    state_.journal = journal_.get();
    state_.last_repair.reset();
    for (Step step : c.steps) {
      now_ += std::chrono::seconds(30);
      unreachable_ = step == Step::Rebuild ? std::chrono::seconds(6) : std::chrono::seconds(0);
      auto rows = table_->rows();
      if (step != Step::Rebuild) {
        const char* gateway = step == Step::MoveAway ? "192.168.1.254" : "192.168.1.1";
        rows[0] = row("0.0.0.0", 0, gateway, 12);
        table_->set_rows(rows);
      }
      pass();
      const char* expected_gateway = step == Step::MoveAway ? "192.168.1.254" : "192.168.1.1";
      EXPECT_TRUE(has(row("203.0.113.7", 32, expected_gateway, 12)));
      EXPECT_EQ(state_.watched_routes, std::vector<PlannedRoute>{node_route(12, expected_gateway, "203.0.113.7")});
    }
    EXPECT_FALSE(has(users)) << "the user's row was replaced by ours";
    auto rows = table_->rows();  // the network itself comes back as it was
    std::replace(rows.begin(), rows.end(), row("0.0.0.0", 0, "192.168.1.254", 12), row("0.0.0.0", 0, "192.168.1.1", 12));
    table_->set_rows(rows);
    if (c.end == End::Rollback) {
      EXPECT_EQ(std::move(*journal_).rollback(), 0u);
    } else {
      journal_.reset();  // killed: the file stays
      auto recovered = journal::Journal::recover(root_ / "state", *table_);
      ASSERT_TRUE(recovered) << recovered.error().report();
      EXPECT_TRUE(std::holds_alternative<journal::Recovered>(*recovered));
    }
    state_.journal = nullptr;
    EXPECT_EQ(sorted(table_->rows()), sorted(before));
    EXPECT_FALSE(fs::exists(root_ / "state" / "netstate.json"));
  }
}

TEST_F(WatchdogTest, AUsersRouteThatCannotBeJournalledIsNotDeleted) {
  state_.node_routes.clear();  // the user's route, found in place
  const auto before = table_->rows();
  fs::create_directories(root_ / "state" / "netstate.json.tmp");  // every save fails
  unreachable_ = std::chrono::seconds(6);
  pass();
  EXPECT_EQ(table_->rows(), before);
  EXPECT_TRUE(log_->has("WARN stale route 203.0.113.7/32 not removed: create " +
                        (root_ / "state" / "netstate.json.tmp").string() + ": " + tw_net_test::folder_in_the_way()));
  EXPECT_TRUE(state_.node_routes.empty());
}

TEST_F(WatchdogTest, ARouteOfOursThatCannotBeDeletedStaysOurs) {
  // Moving fails to delete our old route; it is still ours, never journalled as the user's.
  table_->set_faults({.on_remove = [](const RouteRow&) { return tw::Status(tw::fail("busy")); }});
  table_->set_rows({row("0.0.0.0", 0, "192.168.1.254", 12), row("203.0.113.7", 32, "192.168.1.1", 12)});
  pass();
  EXPECT_TRUE(log_->has("WARN old route 203.0.113.7/32 not removed: delete route 203.0.113.7/32: busy"));
  EXPECT_EQ(state_.node_routes, (std::vector<PlannedRoute>{node_route(12, "192.168.1.1", "203.0.113.7"),
                                                           node_route(12, "192.168.1.254", "203.0.113.7")}));
  for (const auto& entry : journal_->doc().entries) {
    EXPECT_FALSE(std::holds_alternative<journal::Undo::RouteRestore>(entry)) << journal::debug_form(entry);
  }
}

TEST(PhysicalPathProbe, BoundConnectsSucceedOnlyThroughARealInterface) {
  EXPECT_TRUE(routes::udp_connect_probe(1, make_address("127.0.0.1").to_v4(), 9));  // loopback
  EXPECT_FALSE(routes::udp_connect_probe(999999, make_address("127.0.0.1").to_v4(), 9));
  EXPECT_FALSE(routes::probe_physical_path(999999, {}));
}

}  // namespace
