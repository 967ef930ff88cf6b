/*
 * Passes the socket, as an integer handle, and the interface index to the platform layer.
 */
#include "platform/interface_binding.h"
#include "tw_net/protect.h"

namespace tw_net::windows {

tw::Status bind_to_interface(tw_engine::net::NativeSocket socket, std::uint32_t if_index) {
  return platform::bind_socket_to_interface(static_cast<std::uintptr_t>(socket), if_index);
}

}  // namespace tw_net::windows
