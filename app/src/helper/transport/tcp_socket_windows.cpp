/*
 * Opens TCP sockets and takes their handles out of inheritance, which needs a second step after
 * Asio's open. A failure of that step fails the whole open.
 */
#include "helper/transport/tcp_socket.h"

#include <windows.h>

#include "helper/transport/io_error.h"

namespace tarnwell::helper::transport::detail {

tw::Result<asio::ip::tcp::socket> open_tcp(const asio::any_io_executor& executor, asio::ip::tcp protocol) {
  asio::ip::tcp::socket socket(executor);
  asio::error_code ec;
  socket.open(protocol, ec);
  if (ec) return tw::fail(io_error(ec));
  // Asio's sockets are inheritable here; a launched helper must inherit none.
  auto status = not_inherited(socket.native_handle());
  if (!status) return std::unexpected(std::move(status.error()));
  return socket;
}

tw::Status not_inherited(std::uintptr_t handle) {
  // The mask names the inherit flag and the value 0 clears it, leaving the handle's other flags
  // alone.
  if (!::SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0)) {
    return tw::fail(tw::Error::from_os(static_cast<int>(::GetLastError())));
  }
  return {};
}

}  // namespace tarnwell::helper::transport::detail
