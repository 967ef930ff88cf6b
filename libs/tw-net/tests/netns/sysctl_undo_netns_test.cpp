// A journalled kernel parameter under /proc/sys/net is written back (per namespace).
#include <fstream>

#include <gtest/gtest.h>

#include "platform/fake_route_table.h"
#include "platform_testing/netns.h"
#include "tw_net/journal/journal.h"

namespace {

TEST(SysctlUndoNetns, WritesTheFormerValueBack) {
  ASSERT_TRUE(platform_testing::running_as_root()) << "network namespace tests need root";
  platform_testing::ScopedNetns ns("tw-sysctl");
  ASSERT_TRUE(ns.ok() && ns.enter());
  const char* path = "/proc/sys/net/ipv4/ip_forward";
  for (const char* value : {"1", "0"}) {
    platform::FakeRouteTable routes;
    ASSERT_TRUE(tw_net::journal::undo_one(tw_net::journal::Undo::Sysctl{path, value}, routes));
    std::ifstream in(path);
    std::string now;
    in >> now;
    EXPECT_EQ(now, value);
  }
}

}  // namespace
