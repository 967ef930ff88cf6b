// The flow task of one TCP connection, and the relay halves of its local side.
#include <fmt/format.h>

#include "lwip/opt.h"
#include "tw/async/timeout.h"
#include "tw/log.h"
#include "tw_engine/sniff.h"
#include "tw_engine/tcp_flow.h"

namespace tw_engine::tcp_flow {

// Quiet window updates are measured against half of lwIP's receive window.
static_assert(FlowOptions{}.quiet_update_below == TCP_WND / 2);

namespace {

const char* decision_name(RouteDecision d) {
  switch (d) {
    case RouteDecision::Direct:
      return "Direct";
    case RouteDecision::Reject:
      return "Reject";
    case RouteDecision::Proxy:
      return "Proxy";
  }
  return "?";
}

std::string host_debug(const std::optional<std::string>& host) {
  return host ? fmt::format("Some(\"{}\")", *host) : std::string("None");
}

void send_flow(const CommandSender& commands, std::uint64_t id, FlowCommand command) {
  (void)commands.send(stack_command::Flow{id, std::move(command)});
}

tw::Error broken_pipe(const char* what) { return tw::Error(what, std::make_error_code(std::errc::broken_pipe)); }

}  // namespace

namespace {

// Gathers what is queued behind `first` into one chunk whose allocation fits its bytes. Not
// a coroutine, so that its locals are not kept in the frame of a waiting reader.
Bytes gather_queued(Bytes first, InboundReceiver& inbound, bool& ended) {
  std::vector<Bytes> parts;
  std::size_t total = first.size();
  parts.push_back(std::move(first));
  while (total <= 65'535) {
    tw::Result<Inbound> more = inbound.try_recv();
    if (!more) break;
    if (!*more) {
      ended = true;
      break;
    }
    total += (*more)->size();
    parts.push_back(std::move(**more));
  }
  if (parts.size() == 1) return std::move(parts.front());
  Bytes gathered;
  gathered.reserve(total);
  for (const auto& part : parts) gathered.insert(gathered.end(), part.begin(), part.end());
  return gathered;
}

}  // namespace

// The stack thread is woken for a window update only when lwIP's window could be short
// (the quiet updates not yet applied counted as not given back); otherwise the update
// rides with its next wake.
void FlowReader::report_consumed() {
  const std::uint64_t n = std::exchange(unacknowledged_, 0);
  const std::uint64_t still_held = held_->fetch_sub(n, std::memory_order_relaxed) - n;
  quiet_ += n;
  stack_command::Flow update{id_, flow_command::WindowUpdate{n}};
  if (still_held + quiet_ < quiet_update_below_) {
    (void)commands_.send_later(std::move(update));
  } else {
    quiet_ = 0;
    (void)commands_.send(std::move(update));
  }
}

asio::awaitable<ChunkResult> FlowReader::read_chunk() {
  if (unacknowledged_ != 0) report_consumed();
  if (ended_) co_return std::optional<Bytes>{};
  auto receiving = inbound_.recv();
  tw::Result<Inbound> first = co_await std::move(receiving);
  if (!first || !*first) {
    ended_ = true;
    co_return std::optional<Bytes>{};
  }
  Bytes gathered = gather_queued(std::move(**first), inbound_, ended_);
  unacknowledged_ = gathered.size();
  co_return std::optional<Bytes>(std::move(gathered));
}

asio::awaitable<tw::Status> FlowWriter::write_all(Bytes chunk) {
  constexpr std::size_t kPiece = 65'536;
  for (std::size_t at = 0; at < chunk.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, chunk.size() - at);
    auto permit = co_await room_->acquire(n);
    if (!permit) co_return tw::fail(broken_pipe("flow closed"));
    permit->forget();  // the stack gives the room back once the bytes are in lwIP
    // A chunk that is one piece travels as it is, without a copy.
    Bytes piece = n == chunk.size() ? std::move(chunk)
                                    : Bytes(chunk.begin() + static_cast<std::ptrdiff_t>(at),
                                            chunk.begin() + static_cast<std::ptrdiff_t>(at + n));
    if (!commands_.send(stack_command::Flow{id_, flow_command::Send{std::move(piece)}})) {
      co_return tw::fail(broken_pipe("stack gone"));
    }
  }
  co_return tw::Status{};
}

asio::awaitable<tw::Status> FlowWriter::shutdown() {
  send_flow(commands_, id_, flow_command::Shutdown{});
  co_return tw::Status{};
}

namespace {

// What the opening of a flow leaves for its relay.
struct Opened {
  RelayHalves remote;
  bool ended = false;  // the application's side had ended during the sniff
  std::string dest_text;
};

// Sniffs, routes and connects. A coroutine of its own, so that its frame (the sniffed bytes,
// the router, the connect) is gone while the relay runs for the rest of the connection.
asio::awaitable<std::optional<Opened>> open_flow(FlowStart& start) {
  const std::uint64_t id = start.id;
  const CommandSender& commands = start.commands;
  Bytes sniffed;
  bool ended = false;
  if (start.sniff) {
    const auto deadline = std::chrono::steady_clock::now() + start.options.sniff_timeout;
    while (true) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      auto next = tw::async::with_timeout(deadline - now, start.inbound.recv());
      auto item = co_await std::move(next);
      if (!item) {
        if (item.error().kind() == tw::async::Errc::timeout) break;
        ended = true;  // the queue closed
        break;
      }
      if (!*item) {
        ended = true;
        break;
      }
      sniffed.insert(sniffed.end(), (*item)->begin(), (*item)->end());
      if (sniff::sniff_done(sniffed)) break;
    }
  }
  if (ended && sniffed.empty()) {
    send_flow(commands, id, flow_command::Close{});
    co_return std::nullopt;
  }
  std::optional<std::string> host;
  if (!sniffed.empty()) host = sniff::sniff_host(sniffed);
  auto router = start.engine->router();
  const asio::ip::address ip(start.destination.address);
  std::optional<std::string_view> domain;
  if (host) domain = *host;
  const RouteDecision decision = router->decide(ip, domain);
  std::string dest_text = start.destination.text();
  TW_DEBUG(kLogTarget, "tcp {} sniff={} -> {}", dest_text, host_debug(host), decision_name(decision));
  send_flow(commands, id, flow_command::Routed{host, router, decision});
  router.reset();
  if (decision == RouteDecision::Reject) {
    send_flow(commands, id, flow_command::Abort{});
    co_return std::nullopt;
  }

  Destination destination{tw_proto::Address::ip(ip), start.destination.port};
  tw::Result<RelayHalves> remote = tw::fail(tw::Error("not connected"));
  if (decision == RouteDecision::Direct) {
    auto connect = start.engine->connect_direct(destination);
    remote = co_await std::move(connect);
    if (remote && !sniffed.empty()) {
      auto write_first = remote->writer->write_all(sniffed);
      tw::Status first = co_await std::move(write_first);
      if (!first) remote = tw::fail(std::move(first.error()));
    }
  } else {
    auto dial = start.engine->dial_node(destination, sniffed);
    remote = co_await std::move(dial);
  }
  if (!remote) {
    TW_DEBUG(kLogTarget, "tcp {} ({}) connect failed: {}", dest_text, decision_name(decision),
             remote.error().report());
    send_flow(commands, id, flow_command::Abort{});
    co_return std::nullopt;
  }
  if (!sniffed.empty()) {
    start.held->fetch_sub(sniffed.size(), std::memory_order_relaxed);
    send_flow(commands, id, flow_command::WindowUpdate{sniffed.size()});
  }
  co_return Opened{std::move(*remote), ended, std::move(dest_text)};
}

}  // namespace

asio::awaitable<void> run(FlowStart start) {
  auto opening = open_flow(start);
  std::optional<Opened> opened = co_await std::move(opening);
  if (!opened) co_return;
  auto reader = std::make_unique<FlowReader>(start.commands, start.id, std::move(start.inbound), opened->ended,
                                             start.held, start.options.quiet_update_below);
  auto writer = std::make_unique<FlowWriter>(start.commands, start.id, start.room);
  auto relaying = relay::run(std::move(reader), std::move(writer), std::move(opened->remote.reader),
                             std::move(opened->remote.writer), start.options.relay);
  auto counts = co_await std::move(relaying);
  TW_DEBUG(kLogTarget, "tcp {} done: up {} down {}", opened->dest_text, counts.first, counts.second);
  send_flow(start.commands, start.id, flow_command::Close{});
}

}  // namespace tw_engine::tcp_flow
