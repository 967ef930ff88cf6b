// Route deletion against the kernel's table, in a namespace of the test's own.
#include <net/if.h>

#include <gtest/gtest.h>

#include "platform/route_table.h"
#include "platform_testing/netns.h"
#include "tw_net/routes.h"

namespace {

TEST(DeleteRouteNetns, AbsentRouteSucceedsPresentRouteGoesPrefix33Refused) {
  ASSERT_TRUE(platform_testing::running_as_root()) << "network namespace tests need root";
  platform_testing::ScopedNetns ns("tw-delroute");
  ASSERT_TRUE(ns.ok());
  ASSERT_EQ(ns.run({"ip", "link", "add", "eth9", "type", "veth", "peer", "name", "eth9p"}), 0);
  ASSERT_EQ(ns.run({"ip", "link", "set", "eth9", "up"}), 0);
  ASSERT_EQ(ns.run({"ip", "link", "set", "eth9p", "up"}), 0);
  ASSERT_EQ(ns.run({"ip", "route", "add", "0.0.0.0/1", "dev", "eth9"}), 0);
  ASSERT_TRUE(ns.enter());
  const std::uint32_t index = ::if_nametoindex("eth9");
  auto table = platform::make_system_route_table();

  EXPECT_TRUE(tw_net::routes::delete_route(*table, "128.0.0.0", 1, std::nullopt, index, false));
  ASSERT_TRUE(tw_net::routes::delete_route(*table, "0.0.0.0", 1, std::nullopt, index, false));
  std::string out;
  ns.run({"ip", "route", "show", "0.0.0.0/1"}, &out);
  EXPECT_EQ(out, "");
  auto refused = tw_net::routes::delete_route(*table, "10.0.0.0", 33, std::nullopt, index, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().report(), "bad prefix");
}

}  // namespace
