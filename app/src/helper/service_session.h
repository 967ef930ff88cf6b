#pragma once
// The service's session for one accepted pipe client: the owner check, the one-client
// admission, the hello, then the command loop, with the client's arrival and departure
// in the log.

#include <cstdint>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "helper/command_loop.h"
#include "tw/async.h"

namespace tarnwell::helper::service {

inline constexpr const char* kLogTarget = "tarnwell::helper::service";

// `label` is "pid {}" with the client's process id; `peer_uid` the client's user as the
// socket reports it, `owner_uid` the user who installed the service. A client of any
// other user gets the hello result "not-owner"; while another client is served, the
// result "another Tarnwell window is using the service".
asio::awaitable<void> session(std::string label, Stream connection, std::uint32_t peer_uid, std::uint32_t owner_uid,
                              std::shared_ptr<tw::async::Semaphore> admission, LoopContext context);

}  // namespace tarnwell::helper::service
