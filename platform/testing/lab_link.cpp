#include "platform_testing/lab_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace platform_testing {

namespace {

std::string run_all(const ScopedNetns& ns, const std::vector<std::vector<std::string>>& steps) {
  for (const auto& argv : steps) {
    if (ns.run(argv) != 0) {
      std::string failed = ns.name() + ":";
      for (const auto& a : argv) failed += " " + a;
      return failed;
    }
  }
  return {};
}

std::uint16_t port_of(TargetServer::Kind kind) {
  switch (kind) {
    case TargetServer::Kind::Echo: return 7;
    case TargetServer::Kind::Http404: return 80;
    case TargetServer::Kind::Download: return 8080;
  }
  return 0;
}

}  // namespace

std::string link_client_to_target(const ScopedNetns& client, const ScopedNetns& target) {
  auto failed = run_all(client, {{"ip", "link", "add", "phys0", "type", "veth", "peer", "name", "tgt0", "netns", target.name()},
                                 {"ip", "addr", "add", "10.98.0.2/24", "dev", "phys0"},
                                 {"ip", "link", "set", "phys0", "up"},
                                 {"ip", "route", "add", "default", "via", "10.98.0.1", "dev", "phys0"}});
  if (!failed.empty()) return failed;
  return run_all(target, {{"ip", "addr", "add", "10.98.0.1/24", "dev", "tgt0"},
                          {"ip", "link", "set", "tgt0", "up"},
                          {"ip", "addr", "add", std::string(kTargetHost) + "/32", "dev", "lo"}});
}

int connect_to_target(std::uint16_t port, int io_timeout_s) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, kTargetHost, &address.sin_addr);
  timeval timeout{io_timeout_s, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TargetServer::TargetServer(const ScopedNetns& ns, Kind kind, int connections) : kind_(kind) {
  thread_ = std::thread([this, &ns, connections] {
    if (!ns.enter()) return;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_of(kind_));
    ::inet_pton(AF_INET, kTargetHost, &address.sin_addr);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 8) != 0) {
      ::close(listener);
      return;
    }
    ready_ = true;
    // A server that is never reached gives up after a while rather than holding the test.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int served = 0;
    while (!stop_ && (connections == 0 || served < connections) &&
           (served > 0 || std::chrono::steady_clock::now() < give_up)) {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int peer = ::accept(listener, nullptr, nullptr);
      if (peer < 0) continue;
      serve(peer);
      ++served;
    }
    ::close(listener);
  });
  for (int i = 0; i < 200 && !ready_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TargetServer::~TargetServer() {
  stop_ = true;
  thread_.join();
}

void TargetServer::serve(int peer) const {
  char buffer[65536];
  if (kind_ == Kind::Download) {
    std::memset(buffer, 'd', sizeof buffer);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!stop_ && std::chrono::steady_clock::now() < limit) {
      pollfd q{peer, POLLOUT, 0};
      if (::poll(&q, 1, 1'000) < 0) break;
      if ((q.revents & POLLOUT) && ::send(peer, buffer, sizeof buffer, MSG_NOSIGNAL) < 0) break;
    }
    ::close(peer);
    return;
  }
  while (true) {
    pollfd q{peer, POLLIN, 0};
    if (::poll(&q, 1, 10'000) <= 0) break;
    const ssize_t n = ::read(peer, buffer, sizeof buffer);
    if (n <= 0) break;
    if (kind_ == Kind::Http404) {
      const char reply[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      (void)!::write(peer, reply, sizeof reply - 1);
      break;
    }
    if (::write(peer, buffer, static_cast<std::size_t>(n)) != n) break;
  }
  ::close(peer);
}

}  // namespace platform_testing
