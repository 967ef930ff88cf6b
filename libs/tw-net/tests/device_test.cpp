// The session's adapter settings and the DNS servers put on it, over the in-memory device.
#include <mutex>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "platform/fake_tun.h"
#include "tw/log.h"
#include "tw/testing/replace_log.h"
#include "tw_net/device.h"

namespace {

using asio::ip::make_address;

class Lines final : public tw::log::Sink {
 public:
  void write(const tw::log::Record& r) override {
    std::lock_guard lock(mutex);
    lines.emplace_back(std::string(r.target) + ": " + std::string(r.message));
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

struct Adapter : ::testing::Test {
  Lines* log = nullptr;
  asio::io_context io;
  void SetUp() override {
    auto sink = std::make_unique<Lines>();
    log = sink.get();
    tw::log::replace_for_tests(std::move(sink), tw::log::Level::Debug);
  }
  tw_net::TunDevice adopt(const tw_net::SessionConfig& config) {
    return tw_net::device::adopt_tun_device(config, platform::make_fake_tun_pair(io.get_executor(), "twtun0", 7).device);
  }
};

TEST_F(Adapter, SettingsFollowTheSessionConfig) {
  auto config = tw_net::SessionConfig::default_config();
  config.mtu = 1280;
  auto with_v6 = tw_net::device::tun_settings(config);
  EXPECT_EQ(with_v6.name, "twtun0");
  EXPECT_EQ(with_v6.address.to_string(), "10.8.0.2");
  EXPECT_EQ(with_v6.prefix, 32);
  EXPECT_EQ(with_v6.mtu, 1280);
  ASSERT_TRUE(with_v6.address6);
  EXPECT_EQ(with_v6.address6->to_string(), "fd00:7477::2");
  config.ipv6 = false;
  EXPECT_FALSE(tw_net::device::tun_settings(config).address6);

  auto device = adopt(tw_net::SessionConfig::default_config());
  EXPECT_EQ(device.if_index, 7u);
  EXPECT_EQ(log->lines, (std::vector<std::string>{"tw_net::device: TUN twtun0 (#7) up: 10.8.0.2/32, mtu 1400"}));
}

TEST_F(Adapter, DnsServersArePutOnTheAdapterInOrder) {
  auto config = tw_net::SessionConfig::default_config();
  config.dns = {make_address("192.0.2.53"), make_address("1.1.1.1")};
  auto device = adopt(config);
  log->lines.clear();
  ASSERT_TRUE(tw_net::windows::set_adapter_dns(config, device));
  EXPECT_EQ(device.device->dns(), config.dns);
  EXPECT_EQ(log->lines, (std::vector<std::string>{"tw_net::windows: DNS [192.0.2.53, 1.1.1.1] on twtun0"}));
}

TEST_F(Adapter, EmptyDnsListLeavesTheAdapterAlone) {
  auto config = tw_net::SessionConfig::default_config();
  auto device = adopt(config);
  ASSERT_TRUE(tw_net::windows::set_adapter_dns(config, device));
  log->lines.clear();
  config.dns.clear();
  ASSERT_TRUE(tw_net::windows::set_adapter_dns(config, device));
  EXPECT_EQ(device.device->dns(), (std::vector<asio::ip::address>{make_address("1.1.1.1")}));
  EXPECT_TRUE(log->lines.empty());
}

TEST_F(Adapter, MixedDnsFamiliesFailInsideTheDnsContext) {
  auto config = tw_net::SessionConfig::default_config();
  config.dns = {make_address("192.0.2.53"), make_address("2001:db8::53")};
  auto device = adopt(config);
  log->lines.clear();
  auto r = tw_net::windows::set_adapter_dns(config, device);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().report(), "set DNS on the Tarnwell adapter: All DNS servers must be either IPv4 or IPv6");
  EXPECT_TRUE(device.device->dns().empty());
  EXPECT_TRUE(log->lines.empty());
}

}  // namespace
