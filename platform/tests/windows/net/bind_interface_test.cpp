// Socket interface binding: the option bytes of each family, and the options set on real
// sockets.
#include <winsock2.h>
#include <windows.h>
#include <ws2ipdef.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include "platform/interface_binding.h"

namespace {

// Keeps Winsock started for one test: socket calls fail before WSAStartup, and each successful
// start needs its own WSACleanup. Declare it before the first socket call.
struct Winsock {
  Winsock() { ::WSAStartup(MAKEWORD(2, 2), &data); }
  ~Winsock() { ::WSACleanup(); }
  WSADATA data;
};

TEST(InterfaceBinding, Ipv4TakesTheIndexInNetworkOrderAndIpv6InHostOrder) {
  using Bytes = std::array<std::uint8_t, 4>;
  // 0x01020304 has a different value in each byte, so the order is visible: network order puts the
  // high byte first, while host order on a little-endian machine puts the low byte first.
  EXPECT_EQ(platform::unicast_if_option(false, 0x01020304), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(platform::unicast_if_option(true, 0x01020304), (Bytes{4, 3, 2, 1}));
  EXPECT_EQ(platform::unicast_if_option(false, 17), (Bytes{0, 0, 0, 17}));
  EXPECT_EQ(platform::unicast_if_option(true, 17), (Bytes{17, 0, 0, 0}));
}

// Wine sets IP_UNICAST_IF but refuses IPV6_UNICAST_IF; the IPv6 case is among the tests
// for a real Windows machine.
TEST(InterfaceBinding, AnIpv4SocketGetsItsOption) {
  Winsock winsock;
  const struct {
    int family;
    int level;
  } cases[] = {{AF_INET, IPPROTO_IP}};
  // The level travels with the family in the table because getsockopt has to ask at the level
  // where the option was set.
  for (const auto& c : cases) {
    SOCKET s = ::socket(c.family, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(s, INVALID_SOCKET) << c.family;
    auto bound = platform::bind_socket_to_interface(static_cast<std::uintptr_t>(s), 1);
    ASSERT_TRUE(bound) << c.family << ": " << bound.error().report();
    std::array<std::uint8_t, 4> value{};
    int length = sizeof value;
    ASSERT_EQ(::getsockopt(s, c.level, IP_UNICAST_IF, reinterpret_cast<char*>(value.data()), &length), 0)
        << ::WSAGetLastError();
    // Compared as raw bytes, so a swapped order fails: for IPv4, index 1 has to read back as 0, 0,
    // 0, 1.
    EXPECT_EQ(value, platform::unicast_if_option(c.family == AF_INET6, 1)) << c.family;
    ::closesocket(s);
  }
}

TEST(InterfaceBinding, AClosedSocketGivesTheSocketsError) {
  Winsock winsock;
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_NE(s, INVALID_SOCKET);
  ::closesocket(s);
  // The variable still holds the old number after the close, but it no longer names a socket, so
  // setting the option fails and the Winsock code has to reach the caller unchanged.
  auto bound = platform::bind_socket_to_interface(static_cast<std::uintptr_t>(s), 1);
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().os_code(), WSAENOTSOCK);
}

}  // namespace
