#pragma once
// The stack thread's own state, reached by the lwIP callbacks through thread-local
// pointers. Only the stack thread touches any of it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tw/fifo.h"
#include "tw_engine/stack.h"
#include "tw_lwip/bridge.h"

namespace tw_engine::stack {

struct OutputContext {
  OutputQueueSender queue;
  Depth depth;
  std::shared_ptr<EngineStats> stats;
  std::size_t limit = 16384;
  DropCounter dropped;
  // Packets lwIP emitted during this wake of the stack thread; handed to the writer as
  // one batch (flush_output), so the writer is woken once per batch, not per packet.
  PacketBatch batch;
};

// The chunks lwIP has not taken yet; nothing is allocated while the flow is idle.
using ChunkQueue = tw::Fifo<Bytes>;

struct TcpFlowEntry {
  ChunkQueue send_queue;
  std::size_t front_offset = 0;
  std::optional<std::string> host;
  std::optional<std::chrono::steady_clock::time_point> closing_since;
  tcp_flow::InboundSender inbound;
  tcp_flow::HeldBytes held;
  tw::async::TaskHandle<void> task;
  std::shared_ptr<tw::async::Semaphore> room;
  tcp_pcb* pcb = nullptr;
  Endpoint4 destination;
  bool shutdown_requested = false;
  bool fin_sent = false;
  bool client_eof = false;
  std::uint8_t route = 255;
  // What lwIP delivered during this wake and the task has not been given yet; handed
  // over once per wake (deliver_inbound) so the task is woken once per batch.
  std::vector<Bytes> arrived;
  bool arrived_end = false;
};

struct StackContext {
  CommandSender commands;
  Depth input_depth;
  std::vector<std::uint64_t> marked;
  std::shared_ptr<Engine> engine;
  std::shared_ptr<EngineStats> stats;
  std::unordered_map<std::uint64_t, TcpFlowEntry> flows;
  std::unique_ptr<UdpFlows> udp;
  std::unordered_set<std::uint64_t> pending_writes;
  // Set when lwIP may have freed memory (an acknowledgement, a connection gone): the
  // writes it refused for lack of memory are retried at once.
  bool memory_freed = false;
  // Flows with arrived bytes not yet handed to their task.
  std::vector<std::uint64_t> arrivals;
  // The most TCP flows seen since the heap was last trimmed.
  std::size_t flows_peak = 0;
  bool trim_settle = false;  // trim once more at the next sweep
  std::uint64_t next_flow_id = 1;
  tw::async::RuntimeHandle runtime;
  tcp_flow::FlowOptions flow_options;
  bool borrowed = false;

  void publish_counts() const {
    stats->live_tcp_flows.store(flows.size());
    stats->live_udp_flows.store(udp ? udp->size() : 0);
  }
};

// The installed contexts of this thread (null elsewhere).
extern thread_local StackContext* t_stack;
extern thread_local OutputContext* t_output;

// An exclusive borrow of the stack context; empty when it is absent or already borrowed.
class Borrow {
 public:
  Borrow() : ctx_(t_stack != nullptr && !t_stack->borrowed ? t_stack : nullptr) {
    if (ctx_) ctx_->borrowed = true;
  }
  ~Borrow() {
    if (ctx_) ctx_->borrowed = false;
  }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;
  StackContext* operator->() const { return ctx_; }
  StackContext& operator*() const { return *ctx_; }
  explicit operator bool() const { return ctx_ != nullptr; }

 private:
  StackContext* ctx_;
};

void install_bridge();
void on_netif_output(const std::uint8_t* packet, std::int32_t len);
void flush_marked_flows(StackContext& ctx);
// The end of one wake of the stack thread: arrived bytes to their tasks, emitted packets
// to the writer.
void end_of_wake(StackContext& ctx);
void flush_output();
// Gives freed heap memory back to the system once a burst of flows has gone.
void trim_after_burst(StackContext& ctx);

}  // namespace tw_engine::stack

namespace tw_engine::tcp_flow {

using stack::StackContext;
using stack::TcpFlowEntry;

TcpFlowEntry spawn_flow(StackContext& ctx, std::uint64_t id, tcp_pcb* pcb, Endpoint4 destination, bool sniff);
void handle_flow_command(StackContext& ctx, std::uint64_t id, FlowCommand command);
void lwip_write(StackContext& ctx, std::uint64_t id);
void visit_marked(StackContext& ctx, std::uint64_t id);
void on_receive(StackContext& ctx, std::uint64_t id, std::optional<Bytes> bytes);
// Hands the bytes that arrived during this wake to the flow tasks.
void deliver_inbound(StackContext& ctx);
void on_error(StackContext& ctx, std::uint64_t id, int code);
void abort(StackContext& ctx, std::uint64_t id);
void close(StackContext& ctx, std::uint64_t id);
bool reroute(StackContext& ctx, std::uint64_t id, const Router& router);
void sweep_closing(StackContext& ctx);

}  // namespace tw_engine::tcp_flow
