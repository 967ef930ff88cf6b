#include "port_holder.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fake_service {

tw::Status PortHolder::hold(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return tw::fail(tw::Error::last_os_error("open a socket"));
  int one = 1;
  // Connections the server accepted may still hold the port; they were made with
  // httplib's reuse options, which the holder must share.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    auto error = tw::Error::last_os_error("bind");
    ::close(fd);
    return tw::fail(std::move(error));
  }
  socket_ = fd;
  return {};
}

void PortHolder::release() {
  if (socket_ == kNone) return;
  ::close(static_cast<int>(socket_));
  socket_ = kNone;
}

}  // namespace fake_service
