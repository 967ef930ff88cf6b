#pragma once
// The helper serves only the GUI process that started it: whoever else listens on the
// port it was given (a process that took the port after the GUI let it go) gets no
// command served.

#include <chrono>
#include <cstdint>

#include <asio/awaitable.hpp>

#include "helper/line_stream.h"
#include "tw/result.h"

namespace tarnwell::helper {

struct GuiPeerOptions {
  // The GUI may not have accepted the connection yet when the check begins.
  std::chrono::milliseconds limit{5'000};
  std::chrono::milliseconds period{20};
};

// Success once process `gui_pid` holds the far end of `connection`; an error when no
// process id was given, the ends cannot be read, or the limit passes first.
asio::awaitable<tw::Status> check_gui_peer(const Stream& connection, std::uint32_t gui_pid, GuiPeerOptions options);

}  // namespace tarnwell::helper
