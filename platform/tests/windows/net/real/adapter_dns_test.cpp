// Adapter DNS failing on a missing interface and the IPv6 interface option: Wine accepts
// any DNS change without doing it and refuses IPV6_UNICAST_IF. The DNS servers put on a
// real adapter are checked with the Wintun driver (wintun_driver_test.cpp).
#include <winsock2.h>
#include <windows.h>
#include <ws2ipdef.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include "platform/adapter_dns.h"
#include "platform/interface_binding.h"

namespace {

TEST(AdapterDnsOnWindows, AnInterfaceThatDoesNotExistFails) {
  EXPECT_FALSE(platform::set_adapter_dns(999999, {asio::ip::make_address("192.0.2.53")}));
}

TEST(InterfaceBindingOnWindows, AnIpv6SocketGetsTheIndexInHostOrder) {
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = ::socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_NE(s, INVALID_SOCKET);
  auto bound = platform::bind_socket_to_interface(static_cast<std::uintptr_t>(s), 1);
  ASSERT_TRUE(bound) << bound.error().report();
  std::array<std::uint8_t, 4> value{};
  int length = sizeof value;
  ASSERT_EQ(::getsockopt(s, IPPROTO_IPV6, IPV6_UNICAST_IF, reinterpret_cast<char*>(value.data()), &length), 0);
  EXPECT_EQ(value, (std::array<std::uint8_t, 4>{1, 0, 0, 0}));
  ::closesocket(s);
  ::WSACleanup();
}

}  // namespace
