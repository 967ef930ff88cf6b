// Which process holds a loopback connection's far end, over IPv4 and IPv6.
#include "platform/tcp_owner.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

sockaddr_storage loopback(int family) {
  sockaddr_storage out{};
  if (family == AF_INET) {
    auto& in = reinterpret_cast<sockaddr_in&>(out);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(out);
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_loopback;
  }
  return out;
}

sockaddr_storage name_of(int fd, bool peer) {
  sockaddr_storage out{};
  socklen_t len = sizeof out;
  if (peer) {
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&out), &len);
  } else {
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&out), &len);
  }
  return out;
}

const sockaddr& as_sa(const sockaddr_storage& s) { return reinterpret_cast<const sockaddr&>(s); }

TEST(TcpOwner, TheHolderOfTheFarEndIsFoundAndNoOtherProcess) {
  for (const int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
    Fd listener(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage address = loopback(family);
    const socklen_t size = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(listener.fd, 4), 0);
    address = name_of(listener.fd, false);
    Fd client(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&address), size), 0);
    // The far end as the connecting side sees it: the listener's address and its own.
    const sockaddr_storage far_end = name_of(client.fd, true), near_end = name_of(client.fd, false);
    const auto self = static_cast<std::uint32_t>(::getpid());

    // Not yet accepted: nobody holds it.
    auto queued = platform::tcp_socket_held_by(self, as_sa(far_end), as_sa(near_end));
    ASSERT_TRUE(queued) << queued.error().report();
    EXPECT_FALSE(*queued);

    Fd accepted(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(accepted.fd, 0);
    auto held = platform::tcp_socket_held_by(self, as_sa(far_end), as_sa(near_end));
    ASSERT_TRUE(held) << held.error().report();
    EXPECT_TRUE(*held);
    // Named by its two ends in the other order, the connecting socket is found too.
    auto reversed = platform::tcp_socket_held_by(self, as_sa(near_end), as_sa(far_end));
    ASSERT_TRUE(reversed);
    EXPECT_TRUE(*reversed);

    // Another process, and a process that is gone, hold nothing.
    const pid_t other = ::fork();
    if (other == 0) {
      for (int fd = 3; fd < 4096; ++fd) ::close(fd);
      for (;;) ::pause();
    }
    bool closed = false;  // the child's copies of the descriptors are gone
    for (int i = 0; i < 200 && !closed; ++i) {
      auto child = platform::tcp_socket_held_by(static_cast<std::uint32_t>(other), as_sa(far_end), as_sa(near_end));
      ASSERT_TRUE(child) << child.error().report();
      closed = !*child;
      if (!closed) ::usleep(10'000);
    }
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    EXPECT_TRUE(closed);
    auto gone = platform::tcp_socket_held_by(static_cast<std::uint32_t>(other), as_sa(far_end), as_sa(near_end));
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
  }
}

}  // namespace
