/*
 * Decides whether a given process holds the other end of a connected socket. Both endpoint
 * addresses are read once; the platform lookup is then repeated until it says yes, fails, or the
 * time limit passes.
 */
#include "helper/gui_peer.h"

#include <fmt/format.h>

#include "platform/tcp_owner.h"
#include "tw/async.h"

namespace tarnwell::helper {

asio::awaitable<tw::Status> check_gui_peer(const Stream& connection, std::uint32_t gui_pid, GuiPeerOptions options) {
  if (gui_pid == 0) co_return tw::fail(tw::Error("no GUI process id to check the IPC peer against"));
  asio::error_code ec;
  const auto near_end = connection.local_endpoint(ec);
  if (ec) co_return tw::fail(tw::Error(ec.message(), ec).context("IPC peer"));
  const auto far_end = connection.remote_endpoint(ec);
  if (ec) co_return tw::fail(tw::Error(ec.message(), ec).context("IPC peer"));

  const auto deadline = std::chrono::steady_clock::now() + options.limit;
  for (;;) {
    // The far end's own address is our peer address, and its peer is us.
    auto held = platform::tcp_socket_held_by(gui_pid, *static_cast<const sockaddr*>(far_end.data()),
                                             *static_cast<const sockaddr*>(near_end.data()));
    // A failed lookup ends the check at once; a plain "not held" is the answer that gets retried.
    if (!held) co_return tw::fail(std::move(held).error().context("check the IPC peer"));
    if (*held) co_return tw::Status{};
    // Tested after the lookup, so even a zero limit gets one. With the default 5,000 ms limit and
    // 20 ms pause there are about 250 lookups at most.
    if (std::chrono::steady_clock::now() >= deadline) {
      co_return tw::fail(tw::Error(fmt::format("the IPC peer is not GUI process {}", gui_pid)));
    }
    auto pause = tw::async::sleep_for(options.period);
    co_await std::move(pause);
  }
}

}  // namespace tarnwell::helper
