#pragma once
// TCP sockets of the IPC channel: close-on-exec from the start (Asio opens without it) and
// without Nagle's delay, since the channel carries short lines whose latency matters.

#include <cstdint>

#include <asio/ip/tcp.hpp>

#include "tw/result.h"

namespace tarnwell::helper::transport::detail {

// A fresh unconnected socket of `protocol`, non-blocking, on `executor`.
tw::Result<asio::ip::tcp::socket> open_tcp(const asio::any_io_executor& executor, asio::ip::tcp protocol);

tw::Status set_no_delay(asio::ip::tcp::socket& socket);

#ifdef _WIN32
// Keeps a socket handle out of every process this one starts.
tw::Status not_inherited(std::uintptr_t handle);
#endif

}  // namespace tarnwell::helper::transport::detail
