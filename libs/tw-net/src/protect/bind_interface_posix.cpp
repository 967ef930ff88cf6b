#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "tw_net/protect.h"

namespace tw_net::windows {

tw::Status bind_to_interface(tw_engine::net::NativeSocket socket, std::uint32_t if_index) {
  int family = 0;
  socklen_t length = sizeof family;
  if (::getsockopt(socket, SOL_SOCKET, SO_DOMAIN, &family, &length) != 0) return tw::fail(tw::Error::from_os(errno));
  if (family != AF_INET && family != AF_INET6) return tw::fail("unexpected socket family " + std::to_string(family));
  // Linux binds either family the same way; the index is a plain int in host order.
  const int index = static_cast<int>(if_index);
  if (::setsockopt(socket, SOL_SOCKET, SO_BINDTOIFINDEX, &index, sizeof index) != 0) {
    return tw::fail(tw::Error::from_os(errno));
  }
  return {};
}

}  // namespace tw_net::windows
