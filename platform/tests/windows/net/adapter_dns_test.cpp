// The checks of the adapter DNS call that come before any system change.
#include <gtest/gtest.h>

#include "platform/adapter_dns.h"

namespace {

TEST(AdapterDns, AListMixingFamiliesIsRefusedAndAnEmptyOneChangesNothing) {
  // Interface 999999 does not exist: reaching the system would fail otherwise.
  auto mixed = platform::set_adapter_dns(
      999999, {asio::ip::make_address("192.0.2.53"), asio::ip::make_address("2001:db8::53")});
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().report(), "All DNS servers must be either IPv4 or IPv6");
  EXPECT_TRUE(platform::set_adapter_dns(999999, {}));
}

}  // namespace
