// The real TUN adapter in a network namespace: link, MTU, addresses, and packets both
// ways through the kernel.
#include <gtest/gtest.h>

#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "platform/fake_tun.h"
#include "platform/tun.h"
#include "platform_testing/netns.h"
#include "tw/async.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> icmp_echo(std::array<std::uint8_t, 4> src, std::array<std::uint8_t, 4> dst) {
  std::vector<std::uint8_t> p = {0x45, 0, 0, 28, 0, 1, 0, 0, 64, 1, 0, 0};
  p.insert(p.end(), src.begin(), src.end());
  p.insert(p.end(), dst.begin(), dst.end());
  p.insert(p.end(), {8, 0, 0, 0, 0x12, 0x34, 0, 1});
  auto checksum = [](const std::uint8_t* b, std::size_t n) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; i += 2) sum += std::uint32_t(b[i] << 8 | b[i + 1]);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
  };
  const auto ip = checksum(p.data(), 20);
  p[10] = std::uint8_t(ip >> 8);
  p[11] = std::uint8_t(ip);
  const auto icmp = checksum(p.data() + 20, 8);
  p[22] = std::uint8_t(icmp >> 8);
  p[23] = std::uint8_t(icmp);
  return p;
}

struct TunLab : ::testing::Test {
  void SetUp() override {
    if (!platform_testing::running_as_root()) GTEST_SKIP() << "needs root";
    ASSERT_TRUE(ns.ok());
    ASSERT_TRUE(ns.enter());
  }
  std::string show(const std::vector<std::string>& argv) {
    std::string out;
    platform_testing::run_command(argv, 10'000, &out);
    return out;
  }
  platform_testing::ScopedNetns ns{"twtun"};
  asio::io_context io;
};

TEST_F(TunLab, AdapterComesUpWithItsAddressesAndMtu) {
  platform::TunSettings s{.name = "twtun0", .address = asio::ip::make_address_v4("10.8.0.2"), .mtu = 1380};
  s.address6 = asio::ip::make_address_v6("fd00:7477::2");
  auto tun = platform::create_tun(s, io.get_executor());
  ASSERT_TRUE(tun) << tun.error().report();
  EXPECT_EQ((*tun)->name(), "twtun0");
  EXPECT_GT((*tun)->if_index(), 0u);
  const std::string link = show({"ip", "-o", "link", "show", "twtun0"});
  EXPECT_NE(link.find("mtu 1380"), std::string::npos) << link;
  EXPECT_NE(link.find(",UP"), std::string::npos) << link;
  EXPECT_NE(link.find("qlen 4000"), std::string::npos) << link;  // the default, not the kernel's 500
  const std::string addrs = show({"ip", "-o", "addr", "show", "dev", "twtun0"});
  EXPECT_NE(addrs.find("10.8.0.2/32"), std::string::npos) << addrs;
  EXPECT_NE(addrs.find("fd00:7477::2/128"), std::string::npos) << addrs;
  tun->reset();
  EXPECT_EQ(show({"ip", "-o", "link", "show", "twtun0"}).find("twtun0:"), std::string::npos);  // gone with the device
}

TEST_F(TunLab, WithoutIpv6TheAdapterHasNoIpv6Address) {
  platform::TunSettings s{.name = "twtun0", .address = asio::ip::make_address_v4("10.8.0.2")};
  auto tun = platform::create_tun(s, io.get_executor());
  ASSERT_TRUE(tun) << tun.error().report();
  const std::string addrs = show({"ip", "-o", "addr", "show", "dev", "twtun0"});
  EXPECT_EQ(addrs.find("fd00:7477::2"), std::string::npos) << addrs;
}

TEST_F(TunLab, TheQueueLengthIsTheOneAskedFor) {
  platform::TunSettings s{.name = "twtun0", .address = asio::ip::make_address_v4("10.8.0.2"), .queue_length = 1234};
  auto tun = platform::create_tun(s, io.get_executor());
  ASSERT_TRUE(tun) << tun.error().report();
  const std::string link = show({"ip", "-o", "link", "show", "twtun0"});
  EXPECT_NE(link.find("qlen 1234"), std::string::npos) << link;
}

TEST_F(TunLab, PacketsPassBothWaysThroughTheKernel) {
  tw::async::Runtime rt({.workers = 1, .name = "tun-test"});
  platform::TunSettings s{.name = "twtun0", .address = asio::ip::make_address_v4("10.8.0.2")};
  auto created = platform::create_tun(s, rt.executor());
  ASSERT_TRUE(created) << created.error().report();
  auto tun = *created;
  ASSERT_EQ(platform_testing::run_command({"ip", "route", "add", "203.0.113.0/24", "dev", "twtun0"}), 0);
  // An echo request from the far side comes back as the kernel's echo reply.
  auto reply = rt.block_on([tun]() -> asio::awaitable<std::vector<std::uint8_t>> {
    const auto echo = icmp_echo({203, 0, 113, 1}, {10, 8, 0, 2});
    auto sending = tun->send(echo);
    auto sent = co_await std::move(sending);
    if (!sent) co_return std::vector<std::uint8_t>{};
    std::vector<std::uint8_t> buffer(65535);
    for (int i = 0; i < 20; ++i) {
      auto receiving = tun->receive(buffer);
      auto n = co_await std::move(receiving);
      if (!n) continue;
      if (*n >= 28 && (buffer[0] >> 4) == 4 && buffer[9] == 1 && buffer[20] == 0) {
        co_return std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
      }
    }
    co_return std::vector<std::uint8_t>{};
  });
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->size(), 28u);
  EXPECT_EQ((std::vector<std::uint8_t>(reply->begin() + 12, reply->begin() + 20)),
            (std::vector<std::uint8_t>{10, 8, 0, 2, 203, 0, 113, 1}));
}

TEST(TunDns, MixedFamiliesAreRefusedAndTheListIsKept) {
  asio::io_context io;
  auto pair = platform::make_fake_tun_pair(io.get_executor());
  const std::vector<asio::ip::address> v4 = {asio::ip::make_address("192.0.2.53"), asio::ip::make_address("1.1.1.1")};
  ASSERT_TRUE(pair.device->set_dns(v4));
  EXPECT_EQ(pair.device->dns(), v4);
  auto mixed = pair.device->set_dns({asio::ip::make_address("192.0.2.53"), asio::ip::make_address("2001:db8::53")});
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().display(), "All DNS servers must be either IPv4 or IPv6");
  EXPECT_EQ(pair.device->dns(), v4);
}

}  // namespace
