#include "vpn/link_tasks.h"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "tw/async/first_of.h"
#include "tw/json/debug.h"
#include "tw/log.h"
#include "vpn/log_text.h"

namespace tarnwell::vpn {

namespace {

constexpr const char* kTarget = "tarnwell::vpn";

using Clock = std::chrono::steady_clock;
using tw_protocol::HelperCommand;
using tw_protocol::HelperEvent;

asio::awaitable<void> wait_until(Clock::time_point when) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, when);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

asio::awaitable<void> link_writer(CommandReceiver commands, helper::transport::WriteHalf write,
                                  std::shared_ptr<std::atomic<bool>> alive, std::chrono::milliseconds period) {
  // The first tick is due at once, so the privileged side hears from us straight away.
  Clock::time_point next_tick = Clock::now();
  for (bool open = true; open;) {
    auto command_op = commands.recv();
    auto tick_op = wait_until(next_tick);
    auto got = co_await tw::async::first_of(std::move(command_op), std::move(tick_op));
    std::vector<HelperCommand> due;
    if (got.first) {
      if (*got.first) due.push_back(std::move(**got.first));
      else open = false;  // every sender is gone
    }
    if (got.second) {
      due.push_back(HelperCommand::Heartbeat{});
      // After a stall, one heartbeat now rather than a burst of the missed ones.
      next_tick = std::max(next_tick + period, Clock::now());
    }
    for (const auto& command : due) {
      const std::string line = command.write_line();
      auto written = co_await write.write_all(line);
      if (!written) {
        open = false;
        break;
      }
    }
  }
  alive->store(false);
  (void)write.shutdown();
}

void act_on_event(HelperEvent event, const tw::async::BroadcastSender<TunnelEvent>& events,
                  PingWaiter& ping_waiter) {
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, HelperEvent::Result>) {
          if (!e.ok) {
            TW_WARN(kTarget, "helper rejected {}: {}", escape_log_text(e.cmd), tw::json::debug(e.error));
          }
        } else if constexpr (std::is_same_v<E, HelperEvent::State>) {
          // The only stopped state the GUI sees is the one stop() sends itself.
          if (e.state != TunnelState::stopped) events.send(TunnelEvent::State{e.state, std::move(e.detail)});
        } else if constexpr (std::is_same_v<E, HelperEvent::Stats>) {
          events.send(TunnelEvent::Stats{e.rx_bytes, e.tx_bytes, e.rx_bps, e.tx_bps});
        } else if constexpr (std::is_same_v<E, HelperEvent::PingResult>) {
          std::optional<tw::async::OneshotSender<PingAnswer>> waiter;
          {
            std::lock_guard lock(ping_waiter.mu);
            waiter.swap(ping_waiter.sender);
          }
          if (waiter) (void)waiter->send(std::move(e.results));
        } else if constexpr (std::is_same_v<E, HelperEvent::Log>) {
          TW_INFO(kTarget, "helper [{}] {}", escape_log_text(e.level), escape_log_text(e.msg));
        } else if constexpr (std::is_same_v<E, HelperEvent::TrafficTaken>) {
          events.send(TunnelEvent::TrafficTaken{e.if_index});
        }
        // A hello after the link is up, and a result with ok true, change nothing.
      },
      static_cast<HelperEvent::variant&>(event));
}

asio::awaitable<void> link_reader(helper::transport::BufferedReader reader,
                                  tw::async::BroadcastSender<TunnelEvent> events,
                                  std::shared_ptr<PingWaiter> ping_waiter, std::shared_ptr<std::atomic<bool>> alive) {
  for (;;) {
    auto line_op = reader.next_line();
    auto line = co_await std::move(line_op);
    if (!line || !*line) break;  // a read error (bad UTF-8 included) or the end of the stream
    auto event = HelperEvent::from_line(**line);
    if (!event) continue;  // over-long or undecodable: skipped, the link stays up
    act_on_event(std::move(*event), events, *ping_waiter);
  }
  {
    // A ping waiting on this link gets no answer any more: its channel reports closure.
    std::optional<tw::async::OneshotSender<PingAnswer>> orphaned;
    std::lock_guard lock(ping_waiter->mu);
    orphaned.swap(ping_waiter->sender);
  }
  if (alive->exchange(false)) TW_WARN(kTarget, "tunnel helper connection closed");
  events.send(TunnelEvent::State{TunnelState::failed, "tunnel service exited"});
}

}  // namespace tarnwell::vpn
