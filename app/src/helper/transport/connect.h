#pragma once
// The client side of the IPC channel, chosen by the address: the service's pipe, or
// loopback TCP back to the GUI. No time limit of its own: callers bound the whole call.

#include <chrono>
#include <filesystem>
#include <string>

#include <asio/awaitable.hpp>

#include "helper/transport/halves.h"
#include "platform/known_folders.h"
#include "platform/pipe.h"
#include "tw/result.h"

namespace tarnwell::helper::transport {

struct ConnectOptions {
  platform::Pipes* pipes = &platform::system_pipes();
  // Where the sockets standing for pipes live.
  std::filesystem::path pipe_folder = platform::service_socket_path().parent_path();
  // A busy pipe is opened again every busy_retry until busy_for has passed.
  std::chrono::milliseconds busy_for{2000};
  std::chrono::milliseconds busy_retry{50};
};

// A new connection to `address`, or the error with the texts of the transport.
asio::awaitable<tw::Result<Socket>> connect_socket(std::string address, ConnectOptions options = {});
// The same, split into its read and write halves.
asio::awaitable<tw::Result<Halves>> connect(std::string address, ConnectOptions options = {});

namespace pipe {

// True when the pipe was made by the administrator; a pipe whose maker the system cannot
// tell is not trusted.
bool owner_trusted(const platform::PipeEnd& end);

}  // namespace pipe

}  // namespace tarnwell::helper::transport
