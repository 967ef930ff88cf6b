#if defined(_WIN32)
#include <winsock2.h>
#include <ws2ipdef.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <mutex>

#include <gtest/gtest.h>

#include "platform/fake_route_table.h"
#include "tw/log.h"
#include "tw/testing/log_lines.h"
#include "tw_net/protect.h"

namespace {

using namespace std::chrono;
using asio::ip::make_address;

platform::RouteRow default_via(std::uint32_t index) {
  platform::RouteRow r;
  r.destination = make_address("0.0.0.0");
  r.prefix = 0;
  r.gateway = make_address("192.168.1.1");
  r.if_index = index;
  return r;
}

struct Fixture {
  std::shared_ptr<platform::FakeRouteTable> table = std::make_shared<platform::FakeRouteTable>();
  steady_clock::time_point now = steady_clock::time_point(seconds(1000));
  tw::testing::LogLines* log = nullptr;
  Fixture() {
    log = &tw::testing::LogLines::install();
  }
  tw_net::SocketProtector protector() {
    return tw_net::SocketProtector(table, [this] { return now; });
  }
};

TEST(SocketProtector, TenLookupsWithinTheCachePeriodReadTheTableOnce) {
  Fixture f;
  f.table->set_rows({default_via(12)});
  auto p = f.protector();
  for (int i = 0; i < 10; ++i) {
    f.now += milliseconds(100);
    EXPECT_EQ(p.current_interface(), 12u);
  }
  EXPECT_EQ(f.table->list_calls(), 1);
  EXPECT_EQ(f.log->lines(), std::vector<std::string>{"INFO protected sockets bound to interface #12"});
}

TEST(SocketProtector, TunnelIndexForcesALookupAndAMoveIsSeenAfterThreeSeconds) {
  Fixture f;
  f.table->set_rows({default_via(12)});
  auto p = f.protector();
  ASSERT_EQ(p.current_interface(), 12u);
  p.set_tunnel_index(23);
  ASSERT_EQ(p.current_interface(), 12u);
  EXPECT_EQ(f.table->list_calls(), 2);
  EXPECT_EQ(f.log->lines().size(), 1u);  // the interface did not change

  f.table->set_rows({default_via(14)});
  f.now += milliseconds(2900);
  EXPECT_EQ(p.current_interface(), 12u);
  f.now += milliseconds(100);
  EXPECT_EQ(p.current_interface(), 14u);
  EXPECT_EQ(f.log->lines().back(), "INFO protected sockets bound to interface #14");

  f.table->set_rows({default_via(23)});  // only the tunnel's own default route
  f.now += seconds(5);
  auto none = p.current_interface();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().report(), "no physical network interface to bind to");
  EXPECT_EQ(none.error().kind(), std::make_error_code(std::errc::not_connected));
  const int reads = f.table->list_calls();
  EXPECT_FALSE(p.current_interface());
  EXPECT_EQ(f.table->list_calls(), reads + 1);  // nothing cached after a failure
}

#if defined(_WIN32)
// IP_UNICAST_IF holds the interface in network byte order.
TEST(SocketProtector, ProtectBindsTheSocketToTheInterface) {
  WSADATA data;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  Fixture f;
  f.table->set_rows({default_via(1)});  // the loopback interface
  auto p = f.protector();
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_NE(s, INVALID_SOCKET);
  auto bound = p.protect(s);
  ASSERT_TRUE(bound) << bound.error().report();
  std::array<std::uint8_t, 4> value{};
  int length = sizeof value;
  ASSERT_EQ(::getsockopt(s, IPPROTO_IP, IP_UNICAST_IF, reinterpret_cast<char*>(value.data()), &length), 0);
  EXPECT_EQ(value, (std::array<std::uint8_t, 4>{0, 0, 0, 1}));
  ::closesocket(s);
  // A closed socket is refused with the sockets' error.
  auto refused = p.protect(s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().os_code(), WSAENOTSOCK);
  ::WSACleanup();
}
#else
TEST(SocketProtector, ProtectBindsTheSocketToTheInterface) {
  Fixture f;
  f.table->set_rows({default_via(1)});  // lo is interface 1
  auto p = f.protector();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_TRUE(p.protect(fd));
  int bound = 0;
  socklen_t length = sizeof bound;
  ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_BINDTOIFINDEX, &bound, &length), 0);
  EXPECT_EQ(bound, 1);
  ::close(fd);
  const int unix_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  auto refused = tw_net::windows::bind_to_interface(unix_fd, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().report(), "unexpected socket family 1");
  ::close(unix_fd);
}
#endif

TEST(BindToInterface, WindowsOptionByteOrder) {
  EXPECT_EQ(tw_net::windows::unicast_if_bytes(true, 7), (std::array<std::uint8_t, 4>{0x07, 0x00, 0x00, 0x00}));
  EXPECT_EQ(tw_net::windows::unicast_if_bytes(false, 7), (std::array<std::uint8_t, 4>{0x00, 0x00, 0x00, 0x07}));
  EXPECT_EQ(tw_net::windows::unicast_if_bytes(false, 0x01020304), (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
}

}  // namespace
