// The mock on the runtime's real timers, once: connected 1.1 s after probing, the first
// statistics 1 s after that.
#include <gtest/gtest.h>

#include "support.h"
#include "vpn/mock_vpn.h"

namespace {

using namespace vpn_testing;

TEST(MockVpnRealTime, ConnectsAfterOnePointOneSecondsAndCountsASecondLater) {
  set_mock_fail(nullptr);
  tw::async::Runtime rt({.workers = 2});
  tarnwell::vpn::MockVpn vpn(rt.handle());
  auto rx = vpn.subscribe();
  tw_protocol::StartParams p;
  p.server = "node-a";
  const auto begun = std::chrono::steady_clock::now();
  vpn.start(p);
  auto since = [&] { return std::chrono::steady_clock::now() - begun; };
  EXPECT_EQ(next_events(rt, rx, 1), std::vector<std::string>{"probing None"});
  EXPECT_LT(since(), 500ms);
  EXPECT_EQ(next_events(rt, rx, 1), std::vector<std::string>{"connected None"});
  EXPECT_GE(since(), 1100ms);
  auto stats = recv_within(rt, rx);
  ASSERT_TRUE(stats);
  EXPECT_GE(since(), 2100ms);
  auto s = std::get<tarnwell::vpn::TunnelEvent::Stats>(*stats);
  EXPECT_EQ(s.rx_bytes, s.rx_bps);
  // From first rates in [58, 68) and [13, 17) Mbit/s, one step of at most 4.4 and 1.65.
  EXPECT_GE(s.rx_bps, 54.4 * 125'000);
  EXPECT_LT(s.rx_bps, 72.4 * 125'000);
  EXPECT_GE(s.tx_bps, 11.65 * 125'000);
  EXPECT_LT(s.tx_bps, 18.65 * 125'000);
  vpn.stop();
}

}  // namespace
