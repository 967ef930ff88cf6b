#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tw_net/watchdog.h"

namespace tw_net::routes {

bool udp_connect_probe(std::uint32_t if_index, const asio::ip::address_v4& address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = windows::bind_to_interface(fd, if_index).has_value();
  if (ok) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(address.to_uint());
    ok = ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace tw_net::routes
