#pragma once
// The service's session for one accepted pipe client: the owner check where the system
// has one, the one-client admission, the hello, then the command loop, with the client's
// arrival and departure in the log.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "helper/command_loop.h"
#include "tw/async.h"

namespace tarnwell::helper::service {

inline constexpr const char* kLogTarget = "tarnwell::helper::service";

// The client's user as the socket reports it (`peer_uid`) and the user who installed the
// service (`owner_uid`). Linux compares them: its socket is open to every user. On Windows
// the pipe's security descriptor decides who may connect, and no owner is compared.
struct OwnerCheck {
  std::uint32_t peer_uid = 0;
  std::uint32_t owner_uid = 0;
};

// `label` is "pid {}" with the client's process id. With an owner check, a client of any
// other user gets the hello result "not-owner"; while another client is served, the
// result "another Tarnwell window is using the service".
asio::awaitable<void> session(std::string label, Stream connection, std::optional<OwnerCheck> owner,
                              std::shared_ptr<tw::async::Semaphore> admission, LoopContext context);

}  // namespace tarnwell::helper::service
