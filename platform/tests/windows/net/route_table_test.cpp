// Reading the system's route table through the IP Helper API.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "../../../windows/route_error.h"
#include "platform/route_table.h"

namespace {

TEST(WindowsRouteTable, RowsAreUnicastWithTheirInterfaceAndNoZeroGateway) {
  auto table = platform::make_system_route_table();
  auto rows = table->list();
  ASSERT_TRUE(rows) << rows.error().report();
  // The loop below would pass on an empty list without checking anything.
  ASSERT_FALSE(rows->empty());
  for (const auto& row : *rows) {
    EXPECT_FALSE(row.destination.is_multicast()) << row.destination.to_string();
    // The prefix can be no longer than the address: 32 bits for IPv4, 128 for IPv6.
    EXPECT_LE(row.prefix, row.destination.is_v4() ? 32 : 128);
    EXPECT_TRUE(row.if_index.has_value());
    if (row.gateway) {
      EXPECT_FALSE(row.gateway->is_unspecified()) << "an on-link row has no gateway";
      // The next hop must be of the destination's family, as a mixed row could not be given back
      // to the table.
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

// Windows codes become errno values where callers match on them, while the message keeps the
// original. ERROR_NOT_FOUND, for example, is 1168: os_code() gives ESRCH, and the text still holds
// "(os error 1168)".
TEST(WindowsRouteTable, TheSystemsAnswersCarryTheErrorNumbersTheCallersMatch) {
  struct Case {
    DWORD code;
    int number;
  };
  const Case cases[] = {
      {ERROR_OBJECT_ALREADY_EXISTS, EEXIST},
      {ERROR_NOT_FOUND, ESRCH},
      // The interface lookups: the interface is not on the machine.
      {ERROR_FILE_NOT_FOUND, ENODEV},
      {ERROR_NETWORK_UNREACHABLE, ENETUNREACH},
      {ERROR_HOST_UNREACHABLE, ENETUNREACH},
      {ERROR_ACCESS_DENIED, static_cast<int>(ERROR_ACCESS_DENIED)},  // the rest keep the system's number
  };
  for (const auto& c : cases) {
    const tw::Error error = platform::winnet::route_error(c.code);
    EXPECT_EQ(error.os_code(), c.number) << c.code;
    // The text stays the system's.
    EXPECT_NE(error.display().find("(os error " + std::to_string(c.code) + ")"), std::string::npos) << error.display();
  }
}

// Windows answers a delete with the same ERROR_NOT_FOUND whether the row or its whole interface is
// missing. The interface index passed along is what lets delete_error tell them apart.
TEST(WindowsRouteTable, ADeleteNotFoundOnAGoneInterfaceIsToldFromAGoneRow) {
  auto table = platform::make_system_route_table();
  auto rows = table->list();
  ASSERT_TRUE(rows && !rows->empty());
  // Any listed row will do, since its interface exists on this machine. The dereference relies on
  // list() filling if_index, which the first test checks.
  const NET_IFINDEX present = *rows->front().if_index;
  // Nothing on this machine has interface 999999.
  EXPECT_EQ(platform::winnet::delete_error(ERROR_NOT_FOUND, 999999).os_code(), ENODEV);
  EXPECT_EQ(platform::winnet::delete_error(ERROR_NOT_FOUND, present).os_code(), ESRCH);
  // Only "not found" is looked into further: a refused delete stays ERROR_ACCESS_DENIED even
  // though the interface does not exist.
  EXPECT_EQ(platform::winnet::delete_error(ERROR_ACCESS_DENIED, 999999).os_code(), static_cast<int>(ERROR_ACCESS_DENIED));
}

}  // namespace
