#pragma once
// The two tasks of a live link: the writer sends queued commands and the heartbeat, the
// reader turns the privileged side's events into TunnelEvent values.

#include <atomic>
#include <chrono>
#include <memory>

#include <asio/awaitable.hpp>

#include "helper/transport/buffered_reader.h"
#include "helper/transport/halves.h"
#include "tw/async/broadcast.h"
#include "tw/async/unbounded_queue.h"
#include "tw_protocol/command.h"
#include "tw_protocol/event.h"
#include "vpn/helper_vpn.h"
#include "vpn/vpn.h"

namespace tarnwell::vpn {

// Writes commands in queue order and a heartbeat at once and then every `period`, until the
// queue closes or a write fails; then clears `alive` and ends the sending direction.
asio::awaitable<void> link_writer(CommandReceiver commands, helper::transport::WriteHalf write,
                                  std::shared_ptr<std::atomic<bool>> alive, std::chrono::milliseconds period);

// Reads events until the stream ends or fails, then reports the link as lost.
asio::awaitable<void> link_reader(helper::transport::BufferedReader reader,
                                  tw::async::BroadcastSender<TunnelEvent> events,
                                  std::shared_ptr<PingWaiter> ping_waiter, std::shared_ptr<std::atomic<bool>> alive);

// What the reader does with one decoded event.
void act_on_event(tw_protocol::HelperEvent event, const tw::async::BroadcastSender<TunnelEvent>& events,
                  PingWaiter& ping_waiter);

}  // namespace tarnwell::vpn
