// Loopback TCP: the GUI's listener and the helper's connect, with both ends close-on-exec
// and without Nagle's delay, and the halves used from two tasks at once.
#include <gtest/gtest.h>

#include <string>

#include "helper/transport/buffered_reader.h"
#include "helper/transport/connect.h"
#include "helper/transport/loopback.h"
#include "support.h"

namespace {

using namespace tarnwell::helper::transport;
using transport_testing::close_on_exec;
using transport_testing::no_delay;
using transport_testing::run;

struct Pair {
  tw::Result<Socket> connected = tw::fail("not connected");
  tw::Result<Socket> accepted = tw::fail("not accepted");
};

// Connects to `address` while `acceptor` takes the connection.
Pair connect_pair(tw::async::Runtime& rt, asio::ip::tcp::acceptor& acceptor, const std::string& address) {
  auto accepting = rt.spawn([&acceptor]() { return accept_loopback(acceptor); });
  Pair pair;
  pair.connected = run(rt, [address] { return connect_socket(address); });
  auto accepted = accepting.wait();
  EXPECT_TRUE(accepted);
  if (accepted) pair.accepted = std::move(*accepted);
  return pair;
}

TEST(TransportTcp, BothEndsAreCloseOnExecWithoutNagle) {
  tw::async::Runtime rt({.workers = 2});
  auto acceptor = listen_loopback(rt.executor());
  ASSERT_TRUE(acceptor) << acceptor.error().report();
  const auto local = acceptor->local_endpoint();
  EXPECT_EQ(local.address(), asio::ip::make_address("127.0.0.1"));
  EXPECT_NE(local.port(), 0);
  EXPECT_TRUE(close_on_exec(acceptor->native_handle()));

  auto pair = connect_pair(rt, *acceptor, "tcp:127.0.0.1:" + std::to_string(local.port()));
  ASSERT_TRUE(pair.connected) << pair.connected.error().report();
  ASSERT_TRUE(pair.accepted) << pair.accepted.error().report();
  for (Socket* s : {&*pair.connected, &*pair.accepted}) {
    EXPECT_TRUE(no_delay(s->native_handle()));
    EXPECT_TRUE(close_on_exec(s->native_handle()));
  }
  EXPECT_EQ(pair.connected->remote_endpoint(), pair.accepted->local_endpoint());
}

TEST(TransportTcp, ConnectsToAnyIpv4LoopbackAndTheIpv6One) {
  tw::async::Runtime rt({.workers = 2});
  for (const char* host : {"127.1.2.3", "::1"}) {
    asio::ip::tcp::acceptor acceptor(rt.executor(), asio::ip::tcp::endpoint(asio::ip::make_address(host), 0));
    const auto port = std::to_string(acceptor.local_endpoint().port());
    const std::string address = std::string(host) == "::1" ? "tcp:[::1]:" + port : "tcp:127.1.2.3:" + port;
    auto pair = connect_pair(rt, acceptor, address);
    ASSERT_TRUE(pair.connected) << address << ": " << pair.connected.error().report();
    ASSERT_TRUE(pair.accepted) << address;
    EXPECT_EQ(pair.accepted->local_endpoint(), pair.connected->remote_endpoint());
    EXPECT_TRUE(no_delay(pair.accepted->native_handle()));
    EXPECT_TRUE(no_delay(pair.connected->native_handle()));
  }
}

TEST(TransportTcp, ARefusedConnectNamesTheAddress) {
  tw::async::Runtime rt({.workers = 1});
  std::uint16_t port = 0;
  {
    // A port that was free a moment ago and has no listener now.
    asio::ip::tcp::acceptor probe(rt.executor(), asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    port = probe.local_endpoint().port();
  }
  const std::string text = "127.0.0.1:" + std::to_string(port);
  auto connected = run(rt, [text] { return connect("tcp:" + text); });
  ASSERT_FALSE(connected);
#ifdef _WIN32
  const std::string refused = tw::Error::from_os(WSAECONNREFUSED).report();
#else
  const std::string refused = "Connection refused (os error 111)";
#endif
  EXPECT_EQ(connected.error().report(), "connect " + text + ": " + refused);
  // The address checks come before any socket is made.
  auto remote = run(rt, [] { return connect("tcp:192.168.1.5:9000"); });
  ASSERT_FALSE(remote);
  EXPECT_EQ(remote.error().report(), "IPC must stay on loopback");
}

// One task writes lines while another reads the peer's lines over the same connection, on
// a runtime with several workers; the write half's shutdown ends only that direction.
TEST(TransportTcp, HalvesServeTwoTasksAtOnce) {
  tw::async::Runtime rt({.workers = 4});
  auto acceptor = listen_loopback(rt.executor());
  ASSERT_TRUE(acceptor);
  auto pair = connect_pair(rt, *acceptor, "tcp:127.0.0.1:" + std::to_string(acceptor->local_endpoint().port()));
  ASSERT_TRUE(pair.connected && pair.accepted);
  auto ours = split(std::move(*pair.connected));
  auto theirs = split(std::move(*pair.accepted));
  constexpr int kLines = 2000;

  auto line = [](const char* who, int i) { return std::string(who) + " " + std::to_string(i) + "\n"; };
  auto writer = [&line](WriteHalf half, const char* who) -> asio::awaitable<tw::Status> {
    for (int i = 0; i < kLines; ++i) {
      auto text = line(who, i);
      auto written = co_await half.write_all(text);
      if (!written) co_return written;
    }
    co_return half.shutdown();
  };
  auto reader = [&line](ReadHalf half, const char* who) -> asio::awaitable<tw::Result<int>> {
    auto lines = buffered_reader(std::move(half));
    for (int i = 0;; ++i) {
      auto next = co_await lines.next_line();
      if (!next) co_return std::unexpected(std::move(next.error()));
      if (!*next) co_return i;
      auto expected = line(who, i);
      expected.pop_back();
      if ((*next)->text != expected) co_return tw::fail("line " + std::to_string(i) + ": " + (*next)->text);
    }
  };
  auto our_writer = rt.spawn([&, h = std::move(ours.write)]() mutable { return writer(std::move(h), "gui"); });
  auto our_reader = rt.spawn([&, h = std::move(ours.read)]() mutable { return reader(std::move(h), "helper"); });
  auto their_writer = rt.spawn([&, h = std::move(theirs.write)]() mutable { return writer(std::move(h), "helper"); });
  auto their_reader = rt.spawn([&, h = std::move(theirs.read)]() mutable { return reader(std::move(h), "gui"); });
  for (auto* w : {&our_writer, &their_writer}) {
    auto done = w->wait();
    ASSERT_TRUE(done && *done) << (done ? done->error().report() : done.error().report());
  }
  for (auto* r : {&our_reader, &their_reader}) {
    auto count = r->wait();
    ASSERT_TRUE(count && *count) << (count ? count->error().report() : count.error().report());
    EXPECT_EQ(**count, kLines);
  }
}

}  // namespace
