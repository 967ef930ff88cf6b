#include <filesystem>
#include <mutex>
#include <tuple>

#include <gtest/gtest.h>

#include "platform/fake_route_table.h"
#include "tw/log.h"
#include "tw/testing/log_lines.h"
#include "tw/testing/temp_dir.h"
#include "tw_net/journal/journal.h"
#include "tw_net/routes.h"

namespace fs = std::filesystem;
using namespace tw_net::routes;
using asio::ip::make_address;
using platform::RouteRow;

namespace {

RouteRow row(const char* dest, int prefix, std::optional<const char*> gateway, std::optional<std::uint32_t> index,
             std::optional<std::uint32_t> metric = std::nullopt) {
  RouteRow r;
  r.destination = make_address(dest);
  r.prefix = static_cast<std::uint8_t>(prefix);
  if (gateway) r.gateway = make_address(*gateway);
  r.if_index = index;
  r.metric = metric;
  return r;
}

PlannedRoute planned(std::uint32_t index, int prefix, std::optional<const char*> gateway, const char* dest,
                     bool required = false) {
  return {index, static_cast<std::uint8_t>(prefix), gateway ? std::optional(make_address(*gateway)) : std::nullopt,
          make_address(dest), required, false};
}

class RoutePlanTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = tw::testing::make_temp_dir("tw-plan");
    log_ = &tw::testing::LogLines::install();
  }
  void TearDown() override { fs::remove_all(root_); }
  tw_net::journal::Journal journal() {
    auto j = tw_net::journal::Journal::create(root_ / "state", table_, root_);
    EXPECT_TRUE(j);
    return std::move(*j);
  }
  fs::path root_;
  tw::testing::LogLines* log_ = nullptr;
  platform::FakeRouteTable table_;
};

TEST_F(RoutePlanTest, PhysicalEgressPicksTheLowestMetricDefaultOutsideTheTunnel) {
  table_.set_rows({row("0.0.0.0", 0, "10.0.0.1", 3, 50), row("0.0.0.0", 0, "192.168.1.1", 12, 10),
                   row("0.0.0.0", 0, "192.168.2.1", 13, 10), row("0.0.0.0", 0, std::nullopt, 23, 0),
                   row("::", 0, "fe80::1", 12, 0), row("0.0.0.0", 1, std::nullopt, 23)});
  EXPECT_EQ(physical_egress(table_, 23), (Egress{12, make_address("192.168.1.1")}));  // first of equal metrics
  EXPECT_EQ(physical_egress(table_, std::nullopt), (Egress{23, std::nullopt}));
  table_.set_faults({.list_fails = true});
  EXPECT_EQ(physical_egress(table_, 23), std::nullopt);
  EXPECT_EQ(debug_form(Egress{12, make_address("192.168.1.1")}), "Egress { if_index: 12, gateway: Some(192.168.1.1) }");
  EXPECT_EQ(debug_form(std::optional<Egress>()), "None");
}

TEST_F(RoutePlanTest, EgressToAndForeignSplitRoutes) {
  table_.set_rows({row("0.0.0.0", 0, "0.0.0.0", 12), row("203.0.113.0", 24, "192.168.1.1", 13),
                   row("128.0.0.0", 1, std::nullopt, 40)});
  EXPECT_EQ(egress_to(table_, make_address("8.8.8.8")), (Egress{12, std::nullopt}));
  EXPECT_EQ(egress_to(table_, make_address("203.0.113.5")), (Egress{13, make_address("192.168.1.1")}));
  EXPECT_EQ(foreign_split_route(table_), 40u);
  table_.set_rows({row("0.0.0.0", 2, std::nullopt, 40)});
  EXPECT_EQ(foreign_split_route(table_), std::nullopt);
}

TEST_F(RoutePlanTest, PlanOrder) {
  const std::vector<NodeEgress> nodes = {{make_address("203.0.113.7").to_v4(), Egress{12, make_address("192.168.1.1")}},
                                         {make_address("203.0.113.8").to_v4(), std::nullopt},
                                         {make_address("203.0.113.9").to_v4(), Egress{23, std::nullopt}}};
  const auto plan = plan_routes(23, nodes, true, std::nullopt);
  const std::vector<PlannedRoute> expected = {
      planned(12, 32, "192.168.1.1", "203.0.113.7"), planned(23, 1, std::nullopt, "0.0.0.0", true),
      planned(23, 1, std::nullopt, "128.0.0.0", true), planned(23, 1, std::nullopt, "::"),
      planned(23, 1, std::nullopt, "8000::")};
  EXPECT_EQ(plan, expected);
  EXPECT_EQ(plan_routes(23, nodes, false, Egress{12, std::nullopt}).front().scoped, true);
  EXPECT_EQ(plan_routes(23, {}, false, std::nullopt).size(), 2u);
}

TEST_F(RoutePlanTest, ApplyJournalsEachRouteFirstAndKeepsWhatWasThere) {
  table_.set_rows({row("0.0.0.0", 0, "192.168.1.1", 12), row("0.0.0.0", 1, std::nullopt, 23)});
  auto j = journal();
  const auto plan = plan_routes(23, {{make_address("203.0.113.7").to_v4(), Egress{12, make_address("192.168.1.1")}}},
                                true, std::nullopt);
  auto added = apply_routes(table_, j, plan);
  ASSERT_TRUE(added) << added.error().report();
  EXPECT_EQ(added->size(), 4u);  // 0.0.0.0/1 was already there
  EXPECT_TRUE(log_->has("INFO route 0.0.0.0/1 already present, not touching it"));
  EXPECT_EQ(j.doc().entries.size(), 4u);
  EXPECT_EQ(std::move(j).rollback(), 0u);
  EXPECT_EQ(table_.rows(), (std::vector<RouteRow>{row("0.0.0.0", 0, "192.168.1.1", 12), row("0.0.0.0", 1, std::nullopt, 23)}));
}

TEST_F(RoutePlanTest, StaleNodeRoutesAreReplacedAndPutBackOnRollback) {
  const auto before = std::vector<RouteRow>{row("0.0.0.0", 0, "192.168.1.1", 12),
                                            row("203.0.113.7", 32, "192.168.1.254", 12),
                                            row("203.0.113.7", 32, std::nullopt, 14)};
  table_.set_rows(before);
  auto j = journal();
  auto added = apply_routes(table_, j, {planned(12, 32, "192.168.1.1", "203.0.113.7")});
  ASSERT_TRUE(added);
  EXPECT_EQ(log_->lines()[0], "INFO replacing stale route 203.0.113.7/32 (if#Some(12) gw Some(192.168.1.254)) with if#12 gw Some(192.168.1.1)");
  EXPECT_EQ(log_->lines()[1], "INFO replacing stale route 203.0.113.7/32 (if#Some(14) gw None) with if#12 gw Some(192.168.1.1)");
  auto now = table_.rows();
  EXPECT_EQ(std::count_if(now.begin(), now.end(), [](const RouteRow& r) { return r.destination == make_address("203.0.113.7"); }), 1);
  std::move(j).rollback();
  auto after = table_.rows();
  std::sort(after.begin(), after.end(), [](const RouteRow& a, const RouteRow& b) { return a.if_index < b.if_index || (a.if_index == b.if_index && a.gateway < b.gateway); });
  auto expected = before;
  std::sort(expected.begin(), expected.end(), [](const RouteRow& a, const RouteRow& b) { return a.if_index < b.if_index || (a.if_index == b.if_index && a.gateway < b.gateway); });
  EXPECT_EQ(after, expected);  // the whole table as it was
}

std::vector<RouteRow> sorted(std::vector<RouteRow> rows) {
  std::sort(rows.begin(), rows.end(), [](const RouteRow& a, const RouteRow& b) {
    return std::tie(a.destination, a.prefix, a.gateway, a.if_index, a.metric) <
           std::tie(b.destination, b.prefix, b.gateway, b.if_index, b.metric);
  });
  return rows;
}

// Rows in the way of the node host route {if#12 via 192.168.1.1}: each is put back as it
// was (metric included) when the session rolls back, or left where it stands when it could
// not be put back.
TEST_F(RoutePlanTest, StaleRowsComeBackAsTheyWere) {
  const RouteRow ours = row("203.0.113.7", 32, "192.168.1.1", 12);
  struct Case {
    const char* name;
    RouteRow stale;
    bool replaced;  // false: left in place beside ours
    const char* log;
  };
  const Case cases[] = {
      {"another gateway, with a metric", row("203.0.113.7", 32, "192.168.1.254", 12, 50), true,
       "INFO replacing stale route 203.0.113.7/32 (if#Some(12) gw Some(192.168.1.254)) with if#12 gw Some(192.168.1.1)"},
      {"another interface, on-link", row("203.0.113.7", 32, std::nullopt, 14, 7), true,
       "INFO replacing stale route 203.0.113.7/32 (if#Some(14) gw None) with if#12 gw Some(192.168.1.1)"},
      {"the same interface without gateway", row("203.0.113.7", 32, std::nullopt, 12), true,
       "INFO replacing stale route 203.0.113.7/32 (if#Some(12) gw None) with if#12 gw Some(192.168.1.1)"},
      {"no interface index, a gateway", row("203.0.113.7", 32, "10.0.0.1", std::nullopt, 5), true,
       "INFO replacing stale route 203.0.113.7/32 (if#None gw Some(10.0.0.1)) with if#12 gw Some(192.168.1.1)"},
      {"neither interface index nor gateway", row("203.0.113.7", 32, std::nullopt, std::nullopt, 3), false,
       "INFO stale route 203.0.113.7/32 (if#None gw None) cannot be put back later; adding ours beside it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "state");
    log_->take();
    const std::vector<RouteRow> before = {row("0.0.0.0", 0, "192.168.1.1", 12), c.stale};
    table_.set_rows(before);
    auto j = journal();
    auto added = apply_routes(table_, j, {planned(12, 32, "192.168.1.1", "203.0.113.7")});
    ASSERT_TRUE(added) << added.error().report();
    EXPECT_EQ(added->size(), 1u);
    EXPECT_TRUE(log_->has(c.log));
    const auto during = table_.rows();
    EXPECT_NE(std::find(during.begin(), during.end(), ours), during.end());
    EXPECT_EQ(std::find(during.begin(), during.end(), c.stale) != during.end(), !c.replaced);
    // Journal first: the stale row's restore entry, then our route.
    ASSERT_EQ(j.doc().entries.size(), c.replaced ? 2u : 1u);
    if (c.replaced) {
      const auto* restore = std::get_if<tw_net::journal::Undo::RouteRestore>(&j.doc().entries[0]);
      ASSERT_NE(restore, nullptr);
      EXPECT_EQ(restore->if_index, c.stale.if_index);
      EXPECT_EQ(restore->metric, c.stale.metric);
    }
    EXPECT_EQ(std::move(j).rollback(), 0u);
    EXPECT_EQ(sorted(table_.rows()), sorted(before));
  }
}

TEST_F(RoutePlanTest, AStaleRowThatCannotBeDeletedLeavesNoRestoreEntry) {
  const std::vector<RouteRow> before = {row("203.0.113.7", 32, "192.168.1.254", 12, 50)};
  table_.set_rows(before);
  table_.set_faults({.on_remove = [](const RouteRow&) { return tw::Status(tw::fail("access denied")); }});
  auto j = journal();
  auto added = apply_routes(table_, j, {planned(12, 32, "192.168.1.1", "203.0.113.7")});
  ASSERT_TRUE(added);
  EXPECT_TRUE(log_->has("WARN stale route 203.0.113.7/32 not removed: access denied"));
  ASSERT_EQ(j.doc().entries.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<tw_net::journal::Undo::Route>(j.doc().entries[0]));
  table_.set_faults({});
  std::move(j).rollback();
  EXPECT_EQ(table_.rows(), before);
}

TEST_F(RoutePlanTest, OptionalRoutesMayFailRequiredOnesMayNot) {
  table_.set_faults({.on_add = [](const RouteRow& r) {
    if (r.destination == make_address("::")) return tw::Status(tw::fail("not supported"));
    if (r.destination == make_address("128.0.0.0")) return tw::Status(tw::fail("access denied"));
    return tw::Status();
  }});
  auto j = journal();
  auto result = apply_routes(table_, j, plan_routes(23, {}, true, std::nullopt));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().report(), "add route 128.0.0.0/1: access denied");
  EXPECT_EQ(j.doc().entries.size(), 1u);  // only 0.0.0.0/1, which was added

  table_.set_faults({.on_add = [](const RouteRow& r) {
    return r.destination == make_address("::") ? tw::Status(tw::fail("not supported")) : tw::Status();
  }});
  table_.set_rows({});
  auto j2 = std::move(j);
  std::move(j2).rollback();
  auto j3 = journal();
  auto ok = apply_routes(table_, j3, plan_routes(23, {}, true, std::nullopt));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 3u);
  EXPECT_TRUE(log_->has("WARN route ::/1 not added: not supported (continuing)"));
}

TEST_F(RoutePlanTest, MissingRoutesAndTrafficInterfaces) {
  const auto watched = std::vector<PlannedRoute>{planned(12, 32, "192.168.1.1", "203.0.113.7"),
                                                 planned(12, 32, "192.168.1.1", "203.0.113.8")};
  table_.set_rows({row("203.0.113.7", 32, "192.168.1.1", 12), row("0.0.0.0", 0, "192.168.1.1", 12),
                   row("0.0.0.0", 1, std::nullopt, 23), row("128.0.0.0", 1, std::nullopt, 23)});
  EXPECT_EQ(missing_routes(table_, watched), std::vector<PlannedRoute>{watched[1]});
  const int reads = table_.list_calls();
  EXPECT_TRUE(missing_routes(table_, {}).empty());
  EXPECT_EQ(table_.list_calls(), reads);

  EXPECT_EQ(traffic_interfaces(table_, 23, 12), std::nullopt);
  table_.set_rows({row("0.0.0.0", 1, std::nullopt, 23), row("128.0.0.0", 1, std::nullopt, 23),
                   row("151.101.0.0", 16, std::nullopt, 40)});
  EXPECT_EQ(traffic_interfaces(table_, 23, 12), 40u);
}

}  // namespace
