// Reading the system's route table through the IP Helper API.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/route_table.h"

namespace {

TEST(WindowsRouteTable, RowsAreUnicastWithTheirInterfaceAndNoZeroGateway) {
  auto table = platform::make_system_route_table();
  auto rows = table->list();
  ASSERT_TRUE(rows) << rows.error().report();
  ASSERT_FALSE(rows->empty());
  for (const auto& row : *rows) {
    EXPECT_FALSE(row.destination.is_multicast()) << row.destination.to_string();
    EXPECT_LE(row.prefix, row.destination.is_v4() ? 32 : 128);
    EXPECT_TRUE(row.if_index.has_value());
    if (row.gateway) {
      EXPECT_FALSE(row.gateway->is_unspecified()) << "an on-link row has no gateway";
      EXPECT_EQ(row.gateway->is_v4(), row.destination.is_v4());
    }
  }
}

TEST(WindowsRouteTable, RemovingARowThatIsNotThereFailsWithTheMissingRowsNumber) {
  auto table = platform::make_system_route_table();
  // Nothing on this machine routes this documentation prefix through interface 999999.
  auto removed = table->remove(asio::ip::make_address("203.0.113.0"), 24, std::nullopt, 999999u);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().os_code(), ESRCH);
  EXPECT_EQ(removed.error().display(), "remove route 203.0.113.0/24");
}

}  // namespace
