#include <gtest/gtest.h>

#include "platform/fake_route_table.h"
#include "tw_net/routes.h"

namespace {

using asio::ip::make_address;
using platform::RouteRow;
using tw_net::routes::delete_route;

RouteRow row(const char* dest, int prefix, std::optional<const char*> gateway, std::uint32_t index) {
  RouteRow r;
  r.destination = make_address(dest);
  r.prefix = static_cast<std::uint8_t>(prefix);
  if (gateway) r.gateway = make_address(*gateway);
  r.if_index = index;
  return r;
}

TEST(DeleteRoute, ParsingAndRefusals) {
  platform::FakeRouteTable table({row("0.0.0.0", 1, std::nullopt, 23)});
  struct Case {
    const char* dest;
    std::uint32_t prefix;
    std::optional<std::string> gateway;
    const char* error;
  };
  const Case cases[] = {
      {"not-an-address", 1, std::nullopt, "journal route destination"},
      {"10.0.0.0", 33, std::nullopt, "bad prefix"},
      {"8000::", 129, std::nullopt, "bad prefix"},
      {"10.0.0.0", 8, std::string("gw"), "journal route gateway"},
  };
  for (const auto& c : cases) {
    auto status = delete_route(table, c.dest, c.prefix, c.gateway, 23, false);
    ASSERT_FALSE(status) << c.dest;
    EXPECT_EQ(status.error().report(), c.error);
  }
  EXPECT_EQ(table.rows().size(), 1u);
}

TEST(DeleteRoute, WithAnInterfaceAGoneRouteIsSuccessAndAPresentOneIsDeleted) {
  platform::FakeRouteTable table({row("0.0.0.0", 1, std::nullopt, 23), row("8000::", 1, std::nullopt, 23),
                                  row("203.0.113.7", 32, "192.0.2.1", 12)});
  EXPECT_TRUE(delete_route(table, "128.0.0.0", 1, std::nullopt, 23, false));  // not in the table
  EXPECT_TRUE(delete_route(table, "0.0.0.0", 1, std::nullopt, 7, false));     // other interface
  EXPECT_EQ(table.rows().size(), 3u);
  EXPECT_TRUE(delete_route(table, "0.0.0.0", 1, std::nullopt, 23, true));  // scoped: left alone
  EXPECT_EQ(table.rows().size(), 3u);
  EXPECT_TRUE(delete_route(table, "8000::", 1, std::nullopt, 23, false));
  EXPECT_TRUE(delete_route(table, "203.0.113.7", 32, std::string("192.0.2.1"), 12, false));
  EXPECT_EQ(table.rows(), std::vector<RouteRow>{row("0.0.0.0", 1, std::nullopt, 23)});
}

TEST(DeleteRoute, FailuresCarryTheRouteAsContext) {
  platform::FakeRouteTable table({row("0.0.0.0", 1, std::nullopt, 23)});
  table.set_faults({.on_remove = [](const RouteRow&) { return tw::Status(tw::fail("access denied")); }});
  auto status = delete_route(table, "0.0.0.0", 1, std::nullopt, 23, false);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().report(), "delete route 0.0.0.0/1: access denied");

  // Without an interface nothing is looked up: the delete itself decides.
  table.set_faults({});
  const int lists_before = table.list_calls();
  auto absent = delete_route(table, "10.0.0.0", 8, std::nullopt, std::nullopt, false);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().display(), "delete route 10.0.0.0/8");
  EXPECT_EQ(table.list_calls(), lists_before);
}

TEST(DeleteRoute, AFailedListingFallsBackToDeletingWithTheInterface) {
  platform::FakeRouteTable table({row("0.0.0.0", 1, std::nullopt, 23)});
  table.set_faults({.list_fails = true});
  EXPECT_TRUE(delete_route(table, "0.0.0.0", 1, std::nullopt, 23, false));
  EXPECT_TRUE(table.rows().empty());
}

}  // namespace
