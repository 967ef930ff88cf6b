/*
 * Drives one tunnel through the controller: waits until it is prepared, starts it, waits for the
 * connected state, then serves input lines until stop or the end of input. One event subscription,
 * made before the start, serves the connect wait first and is then moved into a statistics task
 * that runs beside the command loop. Both write through the same line writer, which must therefore
 * accept overlapping calls. A failure on the way returns early, without the STOPPED line.
 */
#include "selftest/selftest.h"

#include <unistd.h>

#include <iostream>
#include <mutex>
#include <thread>

#include "platform/fd_io.h"
#include "tw/async/first_of.h"
#include "tw/async/timeout.h"
#include "tw/json/debug.h"

namespace tarnwell::main {
namespace {

using vpn::TunnelEvent;
using vpn::TunnelState;

void stdout_line(std::string_view line) {
  // Held over the whole write, so that a STATS line cannot land inside an answer from the command
  // loop.
  static std::mutex mu;
  std::lock_guard lock(mu);
  (void)platform::write_all(STDOUT_FILENO, line);
}

// The number of missed events is kept in the receiver and not in the error, so `events` must be
// the receiver that failed.
tw::Error receive_error(const tw::Error& e, const tw::async::BroadcastReceiver<TunnelEvent>& events) {
  if (e.kind() == tw::async::Errc::lagged) return tw::Error("channel lagged by " + std::to_string(events.last_missed()));
  return tw::Error(e.kind() == tw::async::Errc::closed ? "channel closed" : e.report());
}

// Waits for the connected state; any other event starts the limit again.
asio::awaitable<tw::Status> await_connected(tw::async::BroadcastReceiver<TunnelEvent>& events,
                                            std::chrono::milliseconds limit) {
  for (;;) {
    auto recv_op = events.recv();
    // With a limit of 20 s and a Stats event after 15 s, the wait runs on until 35 s.
    tw::Result<TunnelEvent> event = co_await tw::async::with_timeout(limit, std::move(recv_op));
    if (!event) {
      if (event.error().kind() == tw::async::Errc::timeout) co_return tw::fail("deadline has elapsed");
      co_return tw::fail(receive_error(event.error(), events));
    }
    if (auto* state = std::get_if<TunnelEvent::State>(&*event)) {
      if (state->state == TunnelState::failed) co_return tw::fail("FAILED " + tw::json::debug(state->detail));
      if (state->state == TunnelState::connected) co_return tw::Status{};
    }
  }
}

// `answered` tells whether the ping was handed over, not whether a result came; when it is false
// the returned text is empty and must not be written. After that, a result or a timeout prints as
// Some(...), and any other receive error, such as a closed channel, prints as None.
asio::awaitable<std::string> ping_answer(vpn::HelperVpn& vpn, std::string host, std::chrono::milliseconds limit,
                                         bool& answered) {
  answered = false;
  auto rx = vpn.ping({std::move(host)});
  if (!rx) co_return std::string();
  answered = true;
  auto recv_op = rx->recv();
  tw::Result<vpn::PingAnswer> answer = co_await tw::async::with_timeout(limit, std::move(recv_op));
  std::optional<vpn::PingAnswer> shown;
  if (answer) {
    shown = std::move(*answer);
  } else if (answer.error().kind() == tw::async::Errc::timeout) {
    shown = vpn::PingAnswer{};  // no answer in time: as a ping that found nothing
  }
  co_return "PING " + tw::json::debug(shown) + "\n";
}

}  // namespace

asio::awaitable<void> selftest_stats(tw::async::BroadcastReceiver<TunnelEvent> events,
                                     std::function<void(std::string_view)> write_line) {
  for (;;) {
    auto recv_op = events.recv();
    tw::Result<TunnelEvent> event = co_await std::move(recv_op);
    if (!event) co_return;
    if (auto* stats = std::get_if<TunnelEvent::Stats>(&*event)) {
      write_line("STATS " + std::to_string(stats->rx_bytes) + " " + std::to_string(stats->tx_bytes) + "\n");
    }
  }
}

tw::async::UnboundedReceiver<std::string> stdin_lines() {
  auto [tx, rx] = tw::async::UnboundedQueue<std::string>::make();
  // getline blocks and cannot be told to stop, so the thread is detached: it may still be waiting
  // for a line when the run is over.
  std::thread([tx = std::move(tx)]() mutable {
    std::string line;
    while (std::getline(std::cin, line)) {
      // getline removes only the line feed, so a CR LF ending leaves its CR here.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!tx.send(std::move(line))) return;
      // A moved-from string has an unspecified value; this gives it a known one again.
      line.clear();
    }
    // Dropping the sender closes the queue.
  }).detach();
  return std::move(rx);
}

asio::awaitable<tw::Status> selftest(tw_protocol::StartParams params, vpn::HelperVpn vpn, SelftestOptions options) {
  // Calling an empty std::function throws, so the defaults go in before the first use.
  if (!options.write_line) options.write_line = stdout_line;
  if (!options.start_input) options.start_input = stdin_lines;
  auto events = vpn.subscribe();

  auto ready_rx = vpn.ready();
  auto ready_op = ready_rx.recv();
  tw::Result<vpn::PrepareResult> prepared = co_await std::move(ready_op);
  if (!prepared) co_return tw::fail("channel closed");
  // Two layers: the receive itself may fail, and a received result may still carry the
  // controller's refusal.
  if (!*prepared) co_return tw::fail("prepare: " + vpn::debug_text(prepared->error()));
  options.write_line("PREPARED\n");

  vpn.start(std::move(params));
  auto connected_op = await_connected(events, options.event_limit);
  tw::Status connected = co_await std::move(connected_op);
  if (!connected) co_return connected;
  options.write_line("CONNECTED\n");

  // await_connected has already consumed the earlier events, so Stats that came before the
  // connected state are not printed. The writer is copied because the loop below still needs it.
  tw::async::TaskHandle<void> stats = vpn.runtime().spawn(selftest_stats(std::move(events), options.write_line));
  tw::async::UnboundedReceiver<std::string> input = options.start_input();
  for (;;) {
    auto line_op = input.recv();
    tw::Result<std::string> line = co_await std::move(line_op);
    std::string word, rest;
    if (line) {
      // "ping a b" gives the word "ping" and the rest "a b"; without a space the word is the whole
      // line and the rest stays empty.
      const auto space = line->find(' ');
      word = line->substr(0, space);
      if (space != std::string::npos) rest = line->substr(space + 1);
    }
    if (!line || word == "stop") break;
    if (word == "routing") {
      auto routing = tw_protocol::RoutingSpec::from_json(rest);
      // Routing text that does not parse ends the whole run, not just this command.
      if (!routing) co_return tw::fail(tw::Error(routing.error()));
      vpn.queue_command(tw_protocol::HelperCommand::UpdateRouting{std::move(*routing)});
      options.write_line("ROUTED\n");
    } else if (word == "ping") {
      bool asked = false;
      auto ping_op = ping_answer(vpn, rest, options.ping_limit, asked);
      std::string answer = co_await std::move(ping_op);
      if (asked) options.write_line(answer);
    }
  }
  vpn.queue_command(tw_protocol::HelperCommand::Stop{});
  // Sent from here, so subscribers see the stopped state without the helper having to report it.
  vpn.events().send(TunnelEvent::State{TunnelState::stopped, std::nullopt});
  vpn.queue_command(tw_protocol::HelperCommand::Shutdown{});
  // Nothing here waits for a reply to the two queued commands; this pause is the time they get
  // before the run ends.
  auto pause = tw::async::sleep_for(options.stop_pause);
  co_await std::move(pause);
  options.write_line("STOPPED\n");
  // The printer loops until a receive fails, so it would not end by itself here.
  stats.abort();
  co_return tw::Status{};
}

}  // namespace tarnwell::main
