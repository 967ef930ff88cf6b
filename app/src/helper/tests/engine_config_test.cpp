// The start plan and the router input: tables of the rules.
#include <gtest/gtest.h>

#include "fakes.h"
#include "helper/engine_config.h"

namespace helper_test {
namespace {

using tarnwell::helper::build_rules;
using tarnwell::helper::dns_servers;
using tarnwell::helper::engine_config;

// Each form of always-direct entry lands in its own lists: a CIDR joins only cidrs, a whole
// address only always_direct, and everything else both exact and always_direct. The entries added
// to exact and cidrs follow the ones already there, so order matters in these comparisons.
TEST(BuildRules, AlwaysDirectEntriesGoWhereTheirFormSays) {
  tw_protocol::RoutingSpec routing;
  routing.direct_suffixes = {".ru"};
  routing.direct_exact = {"bank.example"};
  routing.direct_cidrs = {"10.0.0.0/8"};
  routing.direct_geoip = {"RU"};
  // The zoned fe80::1%eth0 does not count as an address here, so it is expected among the names.
  // The entry with spaces around it must come out untrimmed.
  routing.always_direct = {"192.0.2.0/24", "198.51.100.7", "intranet", "2001:db8::1", "fe80::1%eth0",
                           " spaced.example ", "2001:db8::/32"};
  routing.quic_guard = true;
  const auto rules = build_rules(routing, {"ads.example"});
  EXPECT_EQ(rules.suffixes, (std::vector<std::string>{".ru"}));
  EXPECT_EQ(rules.exact, (std::vector<std::string>{"bank.example", "intranet", "fe80::1%eth0", " spaced.example "}));
  EXPECT_EQ(rules.cidrs, (std::vector<std::string>{"10.0.0.0/8", "192.0.2.0/24", "2001:db8::/32"}));
  EXPECT_EQ(rules.geoip, (std::vector<std::string>{"RU"}));
  EXPECT_EQ(rules.always_direct, (std::vector<std::string>{"198.51.100.7", "intranet", "2001:db8::1", "fe80::1%eth0",
                                                           " spaced.example "}));
  EXPECT_TRUE(rules.adblock.empty());  // adblock off
  EXPECT_TRUE(rules.quic_guard);

  // Only the flag changes, so this shows that the domain list passed in is dropped while adblock
  // is off and kept in its order once it is on.
  routing.adblock = true;
  EXPECT_EQ(build_rules(routing, {"ads.example", "track.example"}).adblock,
            (std::vector<std::string>{"ads.example", "track.example"}));
}

// An entry must be an address from its first to its last character. A trailing space, a leading
// zero, a missing part, a zone or a prefix length each drops the entry without affecting its
// neighbours.
TEST(DnsServers, OnlyWholeAddressesInTheirOrder) {
  struct Case {
    std::vector<std::string> entries;
    std::vector<std::string> servers;
  };
  const std::vector<Case> cases = {
      {{"9.9.9.9", "dns.example", "2620:fe::fe"}, {"9.9.9.9", "2620:fe::fe"}},
      {{"1.1.1.1 ", "01.1.1.1", "1.1.1", "", "::ffff:1.2.3.4"}, {"::ffff:1.2.3.4"}},
      {{"fe80::1%eth0", "8.8.8.8/32"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& a : dns_servers(c.entries)) got.push_back(a.to_string());
    // The first entry labels a failure, so every case needs at least one entry, even if it is an
    // empty string.
    EXPECT_EQ(got, c.servers) << c.entries.front();
  }
}

TEST(EngineConfig, PlanFromGoodParameters) {
  auto params = good_params("node.example");
  params.mtu = 1280;
  // The unreadable middle entry is skipped rather than refusing the whole start, which leaves two
  // servers in their order.
  params.dns = {"9.9.9.9", "not an address", "2620:fe::fe"};
  auto plan = engine_config(params, {"ads.example"});
  ASSERT_TRUE(plan) << plan.error().report();
  EXPECT_EQ(plan->node.server, "node.example");
  EXPECT_EQ(plan->node.port, 443);
  // A host name gives no address to dial at this stage.
  EXPECT_EQ(plan->node.dial_ip, std::nullopt);
  EXPECT_EQ(plan->config.mtu, 1280);
  ASSERT_EQ(plan->config.dns.size(), 2u);
  EXPECT_EQ(plan->config.dns[0].to_string(), "9.9.9.9");
  EXPECT_EQ(plan->config.dns[1].to_string(), "2620:fe::fe");
  EXPECT_EQ(plan->config.state_dir, tw_net::SessionConfig::default_config().state_dir);
  // good_params sets no probe, so the values checked here are the defaults that the plan fills in.
  ASSERT_TRUE(plan->probe);
  EXPECT_EQ(plan->probe->host, tw_engine::probe::kDefaultProbeHost);
  EXPECT_EQ(plan->probe->port, 80);
  EXPECT_EQ(plan->probe->path, "/api/v1/ping/");
  EXPECT_EQ(plan->probe->timeout, std::chrono::seconds(8));

  params.dns = {"dns.example"};  // nothing readable: the default list stays
  params.probe = tw_protocol::ProbeSpec{"probe.example", 8080, "/health"};
  plan = engine_config(params, {});
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->config.dns.size(), 1u);
  EXPECT_EQ(plan->config.dns[0].to_string(), "1.1.1.1");
  EXPECT_EQ(plan->probe->host, "probe.example");
  EXPECT_EQ(plan->probe->port, 8080);
  EXPECT_EQ(plan->probe->path, "/health");
  // The given probe replaces host, port and path, while the timeout stays at eight seconds.
  EXPECT_EQ(plan->probe->timeout, std::chrono::seconds(8));
}

TEST(EngineConfig, RefusalTexts) {
  struct Case {
    const char* name;
    std::function<void(tw_protocol::StartParams&)> change;
    std::string text;
  };
  // The first two texts come from validation and have no prefix. The last two values pass it and
  // fail when the server config is built, which adds the prefix and the field's name. The four
  // characters of Ab3d decode to just three bytes.
  const std::vector<Case> cases = {
      {"validation first", [](auto& p) { p.uuid = "short"; }, "bad uuid"},
      {"validation of the mtu", [](auto& p) { p.mtu = 100; }, "bad mtu"},
      // 36 characters that validation takes, but only 30 hex digits.
      {"uuid that does not read", [](auto& p) { p.uuid = "0f8e4b8c-6a44-4e5a-9d1f-2b3c4d5e6f--"; },
       "bad server config: Uuid"},
      {"key of the wrong size", [](auto& p) { p.public_key = "Ab3d"; }, "bad server config: PublicKey"},
  };
  for (const auto& c : cases) {
    // Fresh parameters for each case keep one broken field from hiding the next.
    auto params = good_params();
    c.change(params);
    auto plan = engine_config(params, {});
    ASSERT_FALSE(plan) << c.name;
    EXPECT_EQ(plan.error().report(), c.text) << c.name;
  }
}

}  // namespace
}  // namespace helper_test
