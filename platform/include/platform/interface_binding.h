#pragma once
// Binds a socket's outgoing traffic to one network interface, so that it leaves by that
// interface whatever the route table says: IP_UNICAST_IF for IPv4 (the index in network
// byte order), IPV6_UNICAST_IF for IPv6 (the index in host byte order). Windows builds
// only; Linux binds with SO_BINDTOIFINDEX in tw_net.

#include <array>
#include <cstdint>

#include "tw/result.h"

namespace platform {

// The 4 option bytes for an interface index, as the system reads them.
std::array<std::uint8_t, 4> unicast_if_option(bool ipv6, std::uint32_t if_index);

// `socket` is a SOCKET. Errors carry the Windows Sockets error, or "unexpected socket
// family {}" for a socket that is neither IPv4 nor IPv6.
tw::Status bind_socket_to_interface(std::uintptr_t socket, std::uint32_t if_index);

}  // namespace platform
