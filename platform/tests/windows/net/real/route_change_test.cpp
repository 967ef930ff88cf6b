// Route changes and the best-route lookup: Wine answers GetBestRoute2 with "not supported"
// and cannot change the host's table. Needs administrator rights.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/route_table.h"

namespace {

TEST(WindowsRouteChanges, AHostRouteIsAddedFoundRestoredTwiceAsExistingAndRemoved) {
  auto table = platform::make_system_route_table();
  const auto target = asio::ip::make_address("198.51.100.77");
  // Asks how the machine reaches an outside address. The gateway and interface found here are
  // reused for the test route, so it fits whatever network the host is on.
  auto egress = table->best_route(asio::ip::make_address("192.0.2.1"));
  ASSERT_TRUE(egress) << egress.error().report();
  ASSERT_TRUE(egress->if_index);
  ASSERT_TRUE(platform::route_covers(*egress, asio::ip::make_address("192.0.2.1")));

  ASSERT_TRUE(table->add(target, 32, egress->gateway, *egress->if_index));
  auto rows = table->list();
  ASSERT_TRUE(rows);
  // Destination, prefix and interface together pick out the added row; the gateway is left out so
  // that a wrong one shows up as its own failure below.
  auto it = std::find_if(rows->begin(), rows->end(), [&](const platform::RouteRow& r) {
    return r.destination == target && r.prefix == 32 && r.if_index == egress->if_index;
  });
  ASSERT_NE(it, rows->end());
  EXPECT_EQ(it->gateway, egress->gateway);
  EXPECT_EQ(it->metric, 0u) << "no metric of its own";

  auto best = table->best_route(target);
  ASSERT_TRUE(best) << best.error().report();
  // The longest prefix wins: the new /32 covers just the target and so beats the wider route found
  // as egress.
  EXPECT_EQ(best->prefix, 32);
  EXPECT_EQ(best->destination, target);

  // The row is still in the table, so putting it back has to report EEXIST rather than succeed or
  // add a duplicate.
  auto again = table->restore(*it);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().os_code(), EEXIST);

  ASSERT_TRUE(table->remove(target, 32, egress->gateway, egress->if_index));
  auto twice = table->remove(target, 32, egress->gateway, egress->if_index);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().os_code(), ESRCH);

  // Put back as listed, with its metric, then gone again.
  ASSERT_TRUE(table->restore(*it));
  // Without a gateway and interface, the destination and prefix alone have to find the row.
  ASSERT_TRUE(table->remove(target, 32, std::nullopt, std::nullopt));
}

TEST(WindowsRouteChanges, TheBestRouteToLoopbackIsAListedRow) {
  auto table = platform::make_system_route_table();
  const auto loopback = asio::ip::make_address("127.0.0.1");
  auto best = table->best_route(loopback);
  ASSERT_TRUE(best) << best.error().report();
  EXPECT_TRUE(platform::route_covers(*best, loopback));
  auto rows = table->list();
  ASSERT_TRUE(rows);
  // Whole rows are compared, so the lookup and the listing must fill the fields of a route alike.
  EXPECT_NE(std::find(rows->begin(), rows->end(), *best), rows->end());
}

}  // namespace
