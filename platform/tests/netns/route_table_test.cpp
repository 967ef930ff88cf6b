// The kernel route table through rtnetlink, in a namespace of the test's own.
#include <gtest/gtest.h>
#include <net/if.h>

#include <cerrno>

#include "platform/route_table.h"
#include "platform_testing/netns.h"

namespace {

using asio::ip::make_address;

class RouteTableNetns : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform_testing::running_as_root()) << "network namespace tests need root";
    ns_ = std::make_unique<platform_testing::ScopedNetns>("tw-routes");
    ASSERT_TRUE(ns_->ok());
    ASSERT_EQ(ns_->run({"ip", "link", "add", "eth9", "type", "veth", "peer", "name", "eth9p"}), 0);
    ASSERT_EQ(ns_->run({"ip", "link", "set", "eth9", "up"}), 0);
    ASSERT_EQ(ns_->run({"ip", "link", "set", "eth9p", "up"}), 0);
    ASSERT_EQ(ns_->run({"ip", "addr", "add", "192.0.2.2/24", "dev", "eth9"}), 0);
    ASSERT_EQ(ns_->run({"ip", "-6", "addr", "add", "2001:db8::2/64", "dev", "eth9", "nodad"}), 0);
    ASSERT_EQ(ns_->run({"ip", "route", "add", "default", "via", "192.0.2.1", "dev", "eth9"}), 0);
    ASSERT_TRUE(ns_->enter());
    index_ = ::if_nametoindex("eth9");
    ASSERT_NE(index_, 0u);
    table_ = platform::make_system_route_table();
  }
  std::unique_ptr<platform_testing::ScopedNetns> ns_;
  std::unique_ptr<platform::RouteTable> table_;
  std::uint32_t index_ = 0;
};

bool has_row(const std::vector<platform::RouteRow>& rows, const char* dest, int prefix,
             std::optional<const char*> gateway, std::uint32_t index) {
  for (const auto& r : rows) {
    const bool gw = gateway ? (r.gateway && *r.gateway == make_address(*gateway)) : !r.gateway;
    if (r.destination == make_address(dest) && r.prefix == prefix && gw && r.if_index == index) return true;
  }
  return false;
}

TEST_F(RouteTableNetns, ListsAddsFindsAndDeletes) {
  auto rows = table_->list();
  ASSERT_TRUE(rows);
  EXPECT_TRUE(has_row(*rows, "0.0.0.0", 0, "192.0.2.1", index_));
  EXPECT_TRUE(has_row(*rows, "192.0.2.0", 24, std::nullopt, index_));

  ASSERT_TRUE(table_->add(make_address("203.0.113.7"), 32, make_address("192.0.2.1"), index_));
  ASSERT_TRUE(table_->add(make_address("0.0.0.0"), 1, std::nullopt, index_));
  ASSERT_TRUE(table_->add(make_address("8000::"), 1, std::nullopt, index_));
  rows = table_->list();
  ASSERT_TRUE(rows);
  EXPECT_TRUE(has_row(*rows, "203.0.113.7", 32, "192.0.2.1", index_));
  EXPECT_TRUE(has_row(*rows, "0.0.0.0", 1, std::nullopt, index_));
  EXPECT_TRUE(has_row(*rows, "8000::", 1, std::nullopt, index_));

  auto best = table_->best_route(make_address("203.0.113.7"));
  ASSERT_TRUE(best) << best.error().report();
  EXPECT_EQ(best->prefix, 32);
  EXPECT_EQ(best->gateway, make_address("192.0.2.1"));
  EXPECT_EQ(best->if_index, index_);
  auto half = table_->best_route(make_address("9.9.9.9"));
  ASSERT_TRUE(half);
  EXPECT_EQ(half->prefix, 1);
  EXPECT_EQ(half->destination, make_address("0.0.0.0"));

  auto twice = table_->add(make_address("203.0.113.7"), 32, make_address("192.0.2.1"), index_);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().display(), "add route 203.0.113.7/32");

  ASSERT_TRUE(table_->remove(make_address("203.0.113.7"), 32, make_address("192.0.2.1"), index_));
  ASSERT_TRUE(table_->remove(make_address("8000::"), 1, std::nullopt, std::nullopt));
  rows = table_->list();
  ASSERT_TRUE(rows);
  EXPECT_FALSE(has_row(*rows, "203.0.113.7", 32, "192.0.2.1", index_));
  EXPECT_FALSE(has_row(*rows, "8000::", 1, std::nullopt, index_));
  auto gone = table_->remove(make_address("203.0.113.7"), 32, std::nullopt, index_);
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().os_code(), 0);
}

TEST_F(RouteTableNetns, RestorePutsARowBackAsItWasListed) {
  ASSERT_EQ(ns_->run({"ip", "route", "add", "203.0.113.9/32", "via", "192.0.2.1", "dev", "eth9", "metric", "70"}), 0);
  ASSERT_EQ(ns_->run({"ip", "-6", "route", "add", "2001:db8:9::/48", "dev", "eth9", "metric", "300"}), 0);
  auto find = [&](const char* dest) -> std::optional<platform::RouteRow> {
    auto rows = table_->list();
    if (!rows) return std::nullopt;
    for (const auto& r : *rows) {
      if (r.destination == make_address(dest)) return r;
    }
    return std::nullopt;
  };
  for (const char* dest : {"203.0.113.9", "2001:db8:9::"}) {
    SCOPED_TRACE(dest);
    const auto listed = find(dest);
    ASSERT_TRUE(listed);
    ASSERT_TRUE(listed->metric);
    ASSERT_TRUE(table_->remove(listed->destination, listed->prefix, listed->gateway, listed->if_index));
    EXPECT_FALSE(find(dest));
    ASSERT_TRUE(table_->restore(*listed));
    EXPECT_EQ(find(dest), listed);
    auto again = table_->restore(*listed);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().os_code(), EEXIST);
  }
  // Without an interface the kernel takes the gateway's.
  const auto listed = find("203.0.113.9");
  ASSERT_TRUE(table_->remove(listed->destination, listed->prefix, listed->gateway, listed->if_index));
  auto without_index = *listed;
  without_index.if_index.reset();
  ASSERT_TRUE(table_->restore(without_index));
  EXPECT_EQ(find("203.0.113.9"), listed);
}

}  // namespace
