// The connection table names the process that holds a loopback connection's far end. Wine
// reports no owning process for any connection, so this runs on a real Windows only.
#include "platform/tcp_owner.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

namespace {

// Opens a real TCP connection over loopback inside the test process, so the owner of both ends is
// known, then puts three questions to platform::tcp_socket_held_by: the right process id, an id no
// process has, and an address pair no connection has. Socket closes its handle at scope end, and
// name_of reads the two addresses that identify the connection. The sockets sit in an inner block
// so that they close before WSACleanup.
struct Socket {
  SOCKET s = INVALID_SOCKET;
  explicit Socket(SOCKET v) : s(v) {}
  Socket(const Socket&) = delete;
  ~Socket() {
    if (s != INVALID_SOCKET) ::closesocket(s);
  }
};

sockaddr_in name_of(SOCKET s, bool peer) {
  sockaddr_in out{};
  int len = sizeof out;
  if (peer) {
    ::getpeername(s, reinterpret_cast<sockaddr*>(&out), &len);
  } else {
    ::getsockname(s, reinterpret_cast<sockaddr*>(&out), &len);
  }
  return out;
}

TEST(WinTcpOwner, TheHolderOfTheFarEndIsThisProcessAndNoOther) {
  WSADATA wsa;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  {
    Socket listener(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the system picks a free one; name_of reads it back for the
    // connect below.
    ASSERT_EQ(::bind(listener.s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.s, 4), 0);
    address = name_of(listener.s, false);
    Socket client(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    // The listen backlog completes the handshake, so this returns before accept is called and one
    // thread can play both sides.
    ASSERT_EQ(::connect(client.s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    Socket accepted(::accept(listener.s, nullptr, nullptr));
    ASSERT_NE(accepted.s, INVALID_SOCKET);
    const sockaddr_in far_end = name_of(client.s, true), near_end = name_of(client.s, false);

    auto held = platform::tcp_socket_held_by(::GetCurrentProcessId(), reinterpret_cast<const sockaddr&>(far_end),
                                             reinterpret_cast<const sockaddr&>(near_end));
    // A failed query and a "no" are different results: held says the lookup worked, *held is its
    // answer.
    ASSERT_TRUE(held) << held.error().report();
    EXPECT_TRUE(*held);
    // Process ids are multiples of four: this one names no process.
    auto other = platform::tcp_socket_held_by(0xFFFFFFF0u, reinterpret_cast<const sockaddr&>(far_end),
                                              reinterpret_cast<const sockaddr&>(near_end));
    ASSERT_TRUE(other) << other.error().report();
    EXPECT_FALSE(*other);
    // Ends that no connection has.
    sockaddr_in nowhere = near_end;
    nowhere.sin_port = htons(1);
    auto none = platform::tcp_socket_held_by(::GetCurrentProcessId(), reinterpret_cast<const sockaddr&>(far_end),
                                             reinterpret_cast<const sockaddr&>(nowhere));
    ASSERT_TRUE(none) << none.error().report();
    EXPECT_FALSE(*none);
  }
  ::WSACleanup();
}

}  // namespace
