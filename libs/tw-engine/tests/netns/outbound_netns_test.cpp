// The node dial's sockets as root in a network namespace: SYNs dropped by nftables give
// the connect timeout text (bracketed for IPv6), a failing protect callback sends no SYN,
// and the unreachable clock starts on a missing route and on nothing else.

#include <fcntl.h>

#include <chrono>
#include <regex>

#include <gtest/gtest.h>

#include "outbound_support.h"
#include "platform_testing/netns.h"
#include "tw_engine/outbound.h"

namespace {

using namespace outbound_testing;
using tw_engine::Outbound;
using tw_engine::OutboundOptions;
using tw_engine::RelayHalves;
using tw_proto::Address;
using tw_proto::Destination;
using tw_proto::vless::Command;
namespace outbound = tw_engine::outbound;

// One namespace, entered by the test's thread: lo with a blackholed IPv4 and IPv6 address
// whose SYNs to port 443 nftables counts and drops; no route anywhere else.
class OutboundNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform_testing::running_as_root()) << "network namespace tests need root";
    ns_ = std::make_unique<platform_testing::ScopedNetns>("twout");
    ASSERT_TRUE(ns_->ok());
    const std::vector<std::vector<std::string>> steps = {
        {"ip", "addr", "add", "203.0.113.7/32", "dev", "lo"},
        {"ip", "-6", "addr", "add", "2001:db8::7/128", "dev", "lo", "nodad"},
        {"nft", "add", "table", "inet", "twout"},
        {"nft", "add", "chain", "inet", "twout", "out", "{ type filter hook output priority 0 ; policy accept ; }"},
        {"nft", "add", "rule", "inet", "twout", "out", "tcp", "dport", "443", "tcp", "flags", "syn", "counter", "drop"},
    };
    for (const auto& argv : steps) {
      std::string out;
      ASSERT_EQ(ns_->run(argv, &out), 0) << argv[0] << " " << argv[1] << " " << argv[2] << ": " << out;
    }
    ASSERT_TRUE(ns_->enter());
  }

  // SYNs that reached the drop rule so far.
  int dropped_syns() const {
    std::string out;
    if (ns_->run({"nft", "list", "chain", "inet", "twout", "out"}, &out) != 0) return -1;
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("packets ([0-9]+)"))) return -1;
    return std::stoi(m[1]);
  }

  std::shared_ptr<Outbound> outbound_to(std::string host, std::uint16_t port,
                                        std::shared_ptr<tw_engine::net::ProtectSocket> protect = nullptr) {
    tw_proto::ClientConfig config;
    config.server = std::move(host);
    config.port = port;
    OutboundOptions options;
    options.tcp_connect_timeout = 300ms;
    options.handshake_timeout = 5s;
    if (!protect) protect = std::make_shared<tw_engine::net::NoProtect>();
    return Outbound::make(config, std::move(protect), options);
  }

  static tw::Status dial(const std::shared_ptr<Outbound>& outbound) {
    return dial_outcome([&] {
      return outbound::dial_with_timeout(outbound, Command::Tcp, {Address::from_host("198.51.100.80"), 80}, {});
    });
  }

  std::unique_ptr<platform_testing::ScopedNetns> ns_;
};

TEST_F(OutboundNetns, DroppedSynsGiveTheConnectTimeoutText) {
  const std::pair<const char*, const char*> cases[] = {
      {"203.0.113.7", "TCP connect to node 203.0.113.7:443: connect 203.0.113.7:443 timed out"},
      {"2001:db8::7", "TCP connect to node 2001:db8::7:443: connect [2001:db8::7]:443 timed out"},
  };
  int syns = 0;
  for (const auto& [host, text] : cases) {
    auto outbound_ = outbound_to(host, 443);
    const auto started = std::chrono::steady_clock::now();
    auto failed = dial(outbound_);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().report(), text);
    EXPECT_EQ(failed.error().kind(), std::errc::timed_out);
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);
    EXPECT_EQ(outbound_->unreachable_for(), std::nullopt);  // a timeout says nothing of the local path
    EXPECT_GE(dropped_syns(), ++syns);  // the SYN did leave (retransmits may add more)
  }
}

TEST_F(OutboundNetns, FailingProtectSendsNoSynAndClosesTheSocket) {
  auto refusing = std::make_shared<CountingProtect>(/*refuse=*/true);
  auto outbound_ = outbound_to("203.0.113.7", 443, refusing);
  auto failed = dial(outbound_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().report(), "TCP connect to node 203.0.113.7:443: interface binding refused");
  EXPECT_EQ(refusing->calls.load(), 1);
  EXPECT_EQ(dropped_syns(), 0);
  errno = 0;
  EXPECT_EQ(::fcntl(refusing->last_socket.load(), F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);

  // The same dial with a callback that lets the socket through does send its SYN.
  auto passing = std::make_shared<CountingProtect>();
  auto failed_later = dial(outbound_to("203.0.113.7", 443, passing));
  ASSERT_FALSE(failed_later);
  EXPECT_EQ(passing->calls.load(), 1);
  EXPECT_GE(dropped_syns(), 1);
}

TEST_F(OutboundNetns, UnreachableClockStartsOnlyOnAMissingRoute) {
  // No route to 198.51.100.0/24: the connect fails at once with "network unreachable".
  auto outbound_ = outbound_to("198.51.100.1", 443);
  auto unreachable = dial(outbound_);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(tw_engine::outbound::is_local_path_error(unreachable.error())) << unreachable.error().report();
  EXPECT_EQ(unreachable.error().display(), "TCP connect to node 198.51.100.1:443");
  const auto first = outbound_->unreachable_for();
  ASSERT_TRUE(first.has_value());
  std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(dial(outbound_));  // a second one keeps the first start
  EXPECT_GE(*outbound_->unreachable_for(), *first + 50ms);

  // One Outbound seeing the other failures: they leave the clock alone.
  tw_proto::ClientConfig config = outbound_->config();
  for (const char* host : {"203.0.113.7", "127.0.0.1"}) {  // dropped SYN, refused
    config.server = host;
    config.port = std::string(host) == "127.0.0.1" ? RefusingPort().port() : 443;
    auto other = Outbound::make(config, std::make_shared<tw_engine::net::NoProtect>(),
                                OutboundOptions{.tcp_connect_timeout = 300ms, .handshake_timeout = 5s});
    ASSERT_FALSE(dial(other));
    EXPECT_EQ(other->unreachable_for(), std::nullopt) << host;
  }

  // A node reached inside the namespace stops the clock.
  TestNode node = TestNode::start({}, "0.0.0.0");  // its threads start in the namespace
  ASSERT_TRUE(node);
  ScriptedTarget target([](const Peer& peer) { peer.sees_end(2s); });
  tw_proto::ClientConfig reachable = node.client("xtls-rprx-vision");
  reachable.dial_ip = asio::ip::make_address("198.51.100.1");
  auto recovering = Outbound::make(reachable, std::make_shared<tw_engine::net::NoProtect>());
  ASSERT_FALSE(dial(recovering));
  ASSERT_TRUE(recovering->unreachable_for().has_value());
  // The same Outbound once the node's address has a way: its first success clears the clock.
  ASSERT_EQ(ns_->run({"ip", "addr", "add", "198.51.100.1/32", "dev", "lo"}), 0);
  tw::Status reached = dial_outcome([&] {
    return outbound::dial_with_timeout(recovering, Command::Tcp, {Address::from_host("127.0.0.1"), target.port()}, {});
  });
  ASSERT_TRUE(reached) << reached.error().report();
  EXPECT_EQ(recovering->unreachable_for(), std::nullopt);
}

}  // namespace
