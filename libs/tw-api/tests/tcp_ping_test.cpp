#include "tw_api/tcp_ping.h"

#include "../src/socket_calls.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

// A listening socket on 127.0.0.1 with a port of the system's choice.
struct LoopbackListener {
  LoopbackListener() {
    fd = tw_api::net::stream_socket();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, 16), 0);
    tw_api::net::Length n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~LoopbackListener() { tw_api::net::close(fd); }
  tw_api::net::Socket fd = tw_api::net::kNoSocket;
  std::uint16_t port = 0;
};

TEST(TcpPing, LoopbackListenerAnswersWithAtLeastOneMillisecond) {
  LoopbackListener listener;
  const auto by_address = tw_api::tcp_ping("127.0.0.1", listener.port, 4s);
  ASSERT_TRUE(by_address);
  EXPECT_GE(*by_address, 1u);
  EXPECT_LT(*by_address, 4000u);
  const auto by_name = tw_api::tcp_ping("localhost", listener.port, 4s);
  ASSERT_TRUE(by_name);
  EXPECT_GE(*by_name, 1u);
}

TEST(TcpPing, NoAnswerGivesNone) {
  std::uint16_t closed;
  {
    LoopbackListener gone;
    closed = gone.port;
  }
  EXPECT_FALSE(tw_api::tcp_ping("127.0.0.1", closed, 2s));
  // IPv6 only: skipped even with a listener on it.
  const auto v6 = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  ASSERT_EQ(::bind(v6, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(v6, 4), 0);
  tw_api::net::Length n = sizeof a;
  ::getsockname(v6, reinterpret_cast<sockaddr*>(&a), &n);
  EXPECT_FALSE(tw_api::tcp_ping("::1", ntohs(a.sin6_port), 2s));
  tw_api::net::close(v6);
  EXPECT_FALSE(tw_api::tcp_ping("no-such-host.invalid", 443, 2s));
  EXPECT_FALSE(tw_api::tcp_ping("", 443, 2s));
}

TEST(TcpPing, TheNameLookupCountsInsideTheLimit) {
  LoopbackListener listener;
  const tw_api::Resolver slow = [](const std::string&, std::uint16_t) -> tw::Result<std::vector<asio::ip::address>> {
    std::this_thread::sleep_for(1500ms);
    return std::vector<asio::ip::address>{asio::ip::make_address("127.0.0.1")};
  };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(tw_api::tcp_ping("slow.example", listener.port, 300ms, slow));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);

  // The first IPv4 address of the answer is the one measured; IPv6 ones before it are skipped.
  const tw_api::Resolver mixed = [](const std::string&, std::uint16_t) -> tw::Result<std::vector<asio::ip::address>> {
    return std::vector<asio::ip::address>{asio::ip::make_address("::1"), asio::ip::make_address("127.0.0.1"),
                                          asio::ip::make_address("192.0.2.1")};
  };
  EXPECT_TRUE(tw_api::tcp_ping("mixed.example", listener.port, 2s, mixed));
}

TEST(TcpPing, TheTimeoutBoundsTheConnect) {
  // A documentation address nobody answers on here: the SYN goes unanswered or is
  // refused at once by the missing route; either way no latency and no long wait.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(tw_api::tcp_ping("192.0.2.1", 443, 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

}  // namespace
