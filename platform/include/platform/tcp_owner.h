#pragma once
// Which process holds a TCP connection's far end: the helper serves only the GUI process
// that started it, not whoever happens to listen on the port it was told.

#include <sys/types.h>

#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include "tw/result.h"

namespace platform {

// True when process `pid` holds the TCP socket whose own address is `local` and whose
// peer is `remote` (IPv4 or IPv6). False when no such socket is open or another process
// holds it; a socket still waiting in its listener's queue is held by nobody yet.
tw::Result<bool> tcp_socket_held_by(std::uint32_t pid, const sockaddr& local, const sockaddr& remote);

}  // namespace platform
