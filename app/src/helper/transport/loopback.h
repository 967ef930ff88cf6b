#pragma once
// The listener the GUI opens for an elevated helper to connect back to.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "helper/transport/halves.h"
#include "tw/result.h"

namespace tarnwell::helper::transport {

// A listener on 127.0.0.1 at a port the system picks (read it from local_endpoint()),
// never reachable from another machine. Close-on-exec, so the helper does not inherit it.
tw::Result<asio::ip::tcp::acceptor> listen_loopback(asio::any_io_executor executor);

// The next connection of `acceptor`, close-on-exec and with TCP_NODELAY like the
// connecting end. No time limit: the caller bounds the wait.
asio::awaitable<tw::Result<Socket>> accept_loopback(asio::ip::tcp::acceptor& acceptor);

}  // namespace tarnwell::helper::transport
