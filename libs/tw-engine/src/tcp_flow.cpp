// The stack-thread half of a TCP flow: its entry owns the PCB, the bytes on their way
// into lwIP and the flags of the closing handshake.
#include <fmt/format.h>

#include "lwip_tcp_shutdown.h"
#include "stack_context.h"
#include "tw/log.h"

namespace tw_engine::tcp_flow {
namespace {

const char* decision_name(std::uint8_t d) {
  switch (d) {
    case 0:
      return "Direct";
    case 1:
      return "Reject";
    case 2:
      return "Proxy";
  }
  return "?";
}

std::string host_debug(const std::optional<std::string>& host) {
  return host ? fmt::format("Some(\"{}\")", *host) : std::string("None");
}

TcpFlowEntry* find(StackContext& ctx, std::uint64_t id) {
  auto it = ctx.flows.find(id);
  return it == ctx.flows.end() ? nullptr : &it->second;
}

// The arrived bytes as chunks of at most 65,536 bytes, each allocated to fit, then the end
// marker if it came.
void hand_over(TcpFlowEntry& entry) {
  // The pieces keep their arrival order and small neighbours are merged greedily. With pieces of
  // 40,000, 20,000 and 10,000 bytes the first two make one chunk of 60,000, because the third
  // would raise it to 70,000; the third is then the last piece and is moved out as it is.
  constexpr std::size_t kChunk = 65'536;
  std::size_t i = 0;
  while (i < entry.arrived.size()) {
    if (entry.arrived[i].size() >= kChunk || i + 1 == entry.arrived.size()) {
      (void)entry.inbound.send(std::move(entry.arrived[i]));
      ++i;
      continue;
    }
    std::size_t j = i, total = 0;
    while (j < entry.arrived.size() && total + entry.arrived[j].size() <= kChunk) total += entry.arrived[j++].size();
    // Nothing else fitted beside this piece, so it is moved instead of copied into a new
    // allocation.
    if (j == i + 1) {
      (void)entry.inbound.send(std::move(entry.arrived[i]));
    } else {
      Bytes merged;
      merged.reserve(total);
      for (std::size_t k = i; k < j; ++k) merged.insert(merged.end(), entry.arrived[k].begin(), entry.arrived[k].end());
      (void)entry.inbound.send(std::move(merged));
    }
    i = j;
  }
  // The list must be empty and the end flag down when this returns: on_receive takes that state as
  // the sign that the flow has to be listed in ctx.arrivals again.
  entry.arrived.clear();
  if (entry.arrived_end) {
    entry.arrived_end = false;
    (void)entry.inbound.send(std::nullopt);
  }
}

// Takes the entry out of the registry; the caller finishes it. Bytes that arrived in this
// wake still reach a task that goes on reading.
std::optional<TcpFlowEntry> take(StackContext& ctx, std::uint64_t id) {
  auto it = ctx.flows.find(id);
  if (it == ctx.flows.end()) return std::nullopt;
  // The entry is moved out before the erase destroys its slot. From here on find returns null for
  // this id, so every pointer to the entry that a caller still holds is dangling.
  TcpFlowEntry entry = std::move(it->second);
  ctx.flows.erase(it);
  ctx.pending_writes.erase(id);
  ctx.memory_freed = true;  // its PCB and queued segments go back to lwIP
  hand_over(entry);
  return entry;
}

// Closing the semaphore makes a writer that waits for send room fail with "flow closed" instead of
// waiting for permits that no one will add.
void finish(TcpFlowEntry& entry) {
  entry.task.abort();
  entry.room->close();
}

}  // namespace

// Builds both ends of a flow: the returned entry and the FlowStart share the inbound queue, the
// count of held bytes and the send room. The caller must store the entry in ctx.flows under the
// same id, since commands from the task are matched by that id and ignored when it is unknown.
TcpFlowEntry spawn_flow(StackContext& ctx, std::uint64_t id, tcp_pcb* pcb, Endpoint4 destination, bool sniff) {
  auto queue = tw::async::UnboundedQueue<Inbound>::make();
  TcpFlowEntry entry;
  entry.inbound = std::move(queue.first);
  entry.held = std::make_shared<std::atomic<std::uint64_t>>(0);
  entry.room = std::make_shared<tw::async::Semaphore>(ctx.flow_options.send_room);
  entry.pcb = pcb;
  entry.destination = destination;
  auto start = std::make_shared<FlowStart>();
  start->commands = ctx.commands;
  start->engine = ctx.engine;
  start->id = id;
  start->destination = destination;
  start->sniff = sniff;
  start->inbound = std::move(queue.second);
  start->room = entry.room;
  start->held = entry.held;
  start->options = ctx.flow_options;
  // The start moves into the flow task's frame; the lambda lets go of its husk at once
  // instead of holding it for the life of the flow.
  entry.task = ctx.runtime.spawn([start]() mutable {
    auto taken = std::move(start);
    return run(std::move(*taken));
  });
  return entry;
}

// A command for an id that is gone is dropped; this is normal, as close can leave the task running
// after its entry was taken. Several branches may take the entry out through lwip_write, abort or
// reroute, so nothing may use it after those calls.
void handle_flow_command(StackContext& ctx, std::uint64_t id, FlowCommand command) {
  TcpFlowEntry* entry = find(ctx, id);
  if (entry == nullptr) return;
  if (auto* w = std::get_if<flow_command::WindowUpdate>(&command)) {
    std::uint64_t left = w->bytes;
    // The credit is passed on in steps that fit 16 bits: 150,000 bytes become 65,535, 65,535 and
    // 18,930.
    while (left > 0) {
      const auto step = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, 65'535));
      bridge_tcp_recved(entry->pcb, step);
      left -= step;
    }
  } else if (auto* s = std::get_if<flow_command::Send>(&command)) {
    // Keeps empty chunks out of the queue, where lwip_write would otherwise issue a write of zero
    // bytes.
    if (s->bytes.empty()) return;
    entry->send_queue.push_back(std::move(s->bytes));
    lwip_write(ctx, id);
  } else if (std::holds_alternative<flow_command::Shutdown>(command)) {
    entry->shutdown_requested = true;
    lwip_write(ctx, id);
  } else if (std::holds_alternative<flow_command::Close>(command)) {
    entry->shutdown_requested = true;
    // Only the first Close starts the clock, so a repeated one can't postpone the limit that
    // sweep_closing enforces.
    if (!entry->closing_since) entry->closing_since = std::chrono::steady_clock::now();
    lwip_write(ctx, id);
  } else if (std::holds_alternative<flow_command::Abort>(command)) {
    abort(ctx, id);
  } else if (auto* r = std::get_if<flow_command::Routed>(&command)) {
    entry->route = static_cast<std::uint8_t>(r->decision);
    entry->host = std::move(r->host);
    // The router may have been replaced while this command was on its way. The decision is then
    // checked against the current one, which needs the route and host stored first.
    auto current = ctx.engine->router();
    if (current != r->router) reroute(ctx, id, *current);
  }
}

// Moves queued bytes into lwIP until the queue is empty, the send buffer is full or memory runs
// out, then advances the closing handshake. It may close or abort the flow, so callers must look
// the entry up again afterwards.
void lwip_write(StackContext& ctx, std::uint64_t id) {
  TcpFlowEntry* entry = find(ctx, id);
  if (entry == nullptr) return;
  std::size_t total = 0;
  bool out_of_memory = false;
  while (!entry->send_queue.empty()) {
    const std::uint32_t room = bridge_tcp_sndbuf(entry->pcb);
    if (room == 0) break;
    // A chunk can go out in parts. With 100,000 bytes in front and room for 60,000, front_offset
    // becomes 60,000 and the chunk stays in the queue until the other 40,000 are accepted.
    Bytes& front = entry->send_queue.front();
    const std::size_t left = front.size() - entry->front_offset;
    const std::size_t n = std::min<std::size_t>({left, room, 65'535});
    const int err = bridge_tcp_write(entry->pcb, front.data() + entry->front_offset, static_cast<std::uint32_t>(n));
    if (err == BRIDGE_ERR_OK) {
      entry->front_offset += n;
      if (entry->front_offset == front.size()) {
        entry->send_queue.pop_front();
        entry->front_offset = 0;
      }
      total += n;
    } else if (err == BRIDGE_ERR_MEM) {
      ctx.stats->dropped.tcp_write_mem.fetch_add(1, std::memory_order_relaxed);
      // The offset has not moved, so the same bytes are tried again later; the id is put in
      // pending_writes below for that.
      out_of_memory = true;
      break;
    } else {
      TW_DEBUG(kLogTarget, "tcp_write {} err {}", entry->destination.text(), err);
      abort(ctx, id);
      return;
    }
  }
  // The permits equal the bytes lwIP accepted, and they replace those the writer took and forgot.
  // They are returned even when part of the queue remains, or a waiting writer would stall.
  if (total != 0) {
    bridge_tcp_output(entry->pcb);
    entry->room->add_permits(total);
  }
  if (!entry->send_queue.empty()) {
    if (out_of_memory) ctx.pending_writes.insert(id);
    return;
  }
  // Reached only with an empty queue, so the FIN follows the last byte, and fin_sent keeps it from
  // being sent twice.
  if (entry->shutdown_requested && !entry->fin_sent) {
    entry->fin_sent = true;
    lwip_shutdown_send(entry->pcb);
  }
  // After a Close command the flow doesn't wait for the client's FIN; otherwise both directions
  // must have ended.
  if (entry->closing_since || (entry->client_eof && entry->fin_sent)) close(ctx, id);
}

void visit_marked(StackContext& ctx, std::uint64_t id) {
  TcpFlowEntry* entry = find(ctx, id);
  if (entry == nullptr) return;
  if (entry->client_eof && entry->fin_sent && entry->send_queue.empty()) {
    close(ctx, id);
  } else {
    lwip_write(ctx, id);
  }
}

// Collects what lwIP delivered, with nullopt as the client's FIN. An id is listed in arrivals only
// on the first item of a round, so deliver_inbound visits the flow once however many segments came
// in.
void on_receive(StackContext& ctx, std::uint64_t id, std::optional<Bytes> bytes) {
  TcpFlowEntry* entry = find(ctx, id);
  if (entry == nullptr) return;
  if (entry->arrived.empty() && !entry->arrived_end) ctx.arrivals.push_back(id);
  if (!bytes) {
    entry->client_eof = true;
    entry->arrived_end = true;
    // Both directions have ended, but the close is left to visit_marked instead of being done
    // here.
    if (entry->fin_sent) ctx.marked.push_back(id);
    return;
  }
  entry->held->fetch_add(bytes->size(), std::memory_order_relaxed);
  entry->arrived.push_back(std::move(*bytes));
}

void deliver_inbound(StackContext& ctx) {
  auto arrivals = std::move(ctx.arrivals);
  ctx.arrivals.clear();
  for (auto id : arrivals) {
    TcpFlowEntry* entry = find(ctx, id);
    if (entry != nullptr) hand_over(*entry);
  }
}

// Doesn't touch the PCB, unlike abort and close: lwIP has already freed it when it reports an
// error.
void on_error(StackContext& ctx, std::uint64_t id, int code) {
  auto entry = take(ctx, id);
  if (!entry) return;
  TW_DEBUG(kLogTarget, "tcp {} err {}", entry->destination.text(), code);
  finish(*entry);
}

// The entry is taken out before the PCB is aborted, so an error reported for this id during the
// abort finds nothing to finish a second time.
void abort(StackContext& ctx, std::uint64_t id) {
  auto entry = take(ctx, id);
  if (!entry) return;
  bridge_tcp_abort(entry->pcb);
  finish(*entry);
}

// Both FINs can pass before the task has written the application's last bytes to the
// remote side: the task then keeps running until its relay ends by itself (it reads the
// rest of the inbound queue), and only a task that already sent Close is aborted.
void close(StackContext& ctx, std::uint64_t id) {
  auto entry = take(ctx, id);
  if (!entry) return;
  bridge_tcp_close(entry->pcb);
  if (entry->closing_since) entry->task.abort();
  entry->room->close();
}

// Returns true if the flow was ended because the router now decides differently; an open
// connection can't be moved to another path. Flows whose route is still 255 or that are already
// closing are left alone.
bool reroute(StackContext& ctx, std::uint64_t id, const Router& router) {
  TcpFlowEntry* entry = find(ctx, id);
  if (entry == nullptr || entry->route == 255 || entry->closing_since) return false;
  std::optional<std::string_view> domain;
  if (entry->host) domain = *entry->host;
  const auto fresh = static_cast<std::uint8_t>(router.decide(asio::ip::address(entry->destination.address), domain));
  if (fresh == entry->route) return false;
  TW_DEBUG(kLogTarget, "reroute {} ({}): {} -> {}", entry->destination.text(), host_debug(entry->host),
           decision_name(entry->route), decision_name(fresh));
  abort(ctx, id);
  return true;
}

void sweep_closing(StackContext& ctx) {
  const auto now = std::chrono::steady_clock::now();
  // The ids are collected first, because abort erases from the map this loop walks.
  std::vector<std::uint64_t> overdue;
  for (const auto& [id, entry] : ctx.flows) {
    if (entry.closing_since && now - *entry.closing_since > ctx.flow_options.closing_limit) overdue.push_back(id);
  }
  for (auto id : overdue) abort(ctx, id);
}

}  // namespace tw_engine::tcp_flow
