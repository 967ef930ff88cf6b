#pragma once
// The few OS calls the engine makes itself, for Linux or Windows: sockets made by hand (so
// that the protect callback sees a socket before its first packet), and heap trimming.

#include "tw_engine/net.h"

namespace tw_engine::os {

using Socket = net::NativeSocket;
inline constexpr Socket kInvalid = asio::detail::invalid_socket;

// The error of the last failed call below: errno, or WSAGetLastError() on Windows.
int last_error();
// A non-blocking socket that child processes do not inherit; `kInvalid` on failure.
Socket open(int family, int type, int protocol);
void close(Socket socket);
// Starts a connect; false with last_error() set when it neither succeeded nor is under way.
bool start_connect(Socket socket, const asio::ip::tcp::endpoint& endpoint, bool& pending);
// The outcome of a finished non-blocking connect: 0, or the error it ended with.
int connect_error(Socket socket);
bool set_no_delay(Socket socket);
// Half-closes the sending side; errors are of no interest (the peer may be gone).
void shutdown_send(Socket socket);
// Hands the heap's free pages back to the OS.
void release_free_memory();

}  // namespace tw_engine::os
