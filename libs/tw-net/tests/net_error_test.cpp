#include <gtest/gtest.h>

#include "tw_net/net_error.h"
#include "tw_net/session_config.h"

namespace {

using tw_net::NetError;

TEST(NetError, DisplayAndDebugForms) {
  struct Case {
    NetError error;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {NetError::unsupported(), "not supported on this platform yet", "Unsupported"},
      {NetError::probe_failed(), "node probe failed (no route was changed)", "ProbeFailed"},
      {NetError::busy(), "another Tarnwell helper holds the network state", "Busy"},
      {NetError::other_vpn(17), "other-vpn:17", "OtherVpn(17)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(NetError, TravelsInsideAnErrorChain) {
  tw::Error error = NetError::other_vpn(4294967295u).to_error().context("start session");
  EXPECT_EQ(error.report(), "start session: other-vpn:4294967295");
  EXPECT_EQ(NetError::from(error), NetError::other_vpn(4294967295u));
  EXPECT_EQ(NetError::from(NetError::busy().to_error()), NetError::busy());
  EXPECT_EQ(NetError::from(tw::Error("other-vpn:3")), std::nullopt);
}

TEST(SessionConfig, Defaults) {
  const auto config = tw_net::SessionConfig::default_config();
  EXPECT_EQ(config.tun_name, "twtun0");
  ASSERT_EQ(config.dns.size(), 1u);
  EXPECT_EQ(config.dns[0].to_string(), "1.1.1.1");
#if defined(_WIN32)
  // Under the machine's program data folder.
  EXPECT_TRUE(config.state_dir.is_absolute());
  EXPECT_EQ(config.state_dir.filename(), "state");
  EXPECT_EQ(config.state_dir.parent_path().filename(), "Tarnwell");
#else
  EXPECT_EQ(config.state_dir, "/var/lib/tarnwell/state");
#endif
  EXPECT_EQ(config.tun_addr.to_string(), "10.8.0.2");
  EXPECT_EQ(config.mtu, 1400);
  EXPECT_TRUE(config.ipv6);
}

}  // namespace
