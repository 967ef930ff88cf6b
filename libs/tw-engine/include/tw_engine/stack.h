#pragma once
// The packet engine of one session: the "lwip" stack thread (the only thread that touches
// lwIP), the TUN reader and writer tasks, and the counters the session reads.
//
//   auto stack = tw_engine::TunStack::start(runtime.handle(), engine, device);
//   ...
//   (*stack)->update_router(new_router);   // re-decides live flows
//   (*stack)->stop();                      // also on destruction; safe twice
//
// At most one TunStack runs in a process.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include <asio/awaitable.hpp>

#include "platform/tun.h"
#include "tw/async/runtime.h"
#include "tw/async/task.h"
#include "tw/async/unbounded_queue.h"
#include "tw/result.h"
#include "tw_engine/engine.h"
#include "tw_engine/stack_command.h"
#include "tw_engine/tcp_flow.h"

namespace tw_engine {

// Packets the engine lost, by the place that lost them, for the life of one stack.
struct DropCounts {
  std::atomic<std::uint64_t> tun_read{0};        // a failed read of the TUN device
  std::atomic<std::uint64_t> input_queue{0};     // the queue towards the stack thread was full
  std::atomic<std::uint64_t> pbuf_pool{0};       // lwIP had no pool buffer to take the packet in
  std::atomic<std::uint64_t> lwip_input{0};      // lwIP's input refused the packet
  std::atomic<std::uint64_t> tcp_write_mem{0};   // tcp_write refused for want of memory (retried, not lost)
  std::atomic<std::uint64_t> output_queue{0};    // the queue towards the TUN writer was full
  std::atomic<std::uint64_t> tun_write{0};       // a failed write to the TUN device
};

struct EngineStats {
  std::atomic<std::uint64_t> tun_bytes_read{0};
  std::atomic<std::uint64_t> tun_bytes_queued{0};
  std::atomic<std::uint64_t> live_tcp_flows{0};
  std::atomic<std::uint64_t> live_udp_flows{0};
  std::atomic<std::uint64_t> tcp_accepted{0};
  DropCounts dropped;
};

// The non-zero drop counters as "place count" pairs, e.g. "input queue 12, tun write 1";
// empty when nothing was dropped.
std::string drop_summary(const DropCounts& dropped);

// How often the stack thread's clocks fired; for health checks.
struct LoopCounters {
  std::atomic<std::uint64_t> ticks{0};
  std::atomic<std::uint64_t> sweeps{0};
  std::atomic<std::uint64_t> packets_input{0};
};

// The UDP flow table as the stack thread drives it (the table itself lives elsewhere).
// Without one, datagrams that pass the router are dropped.
class UdpFlows {
 public:
  virtual ~UdpFlows() = default;
  virtual void insert(Endpoint4 source, Endpoint4 destination, Bytes datagram, RouteDecision decision,
                      const CommandSender& commands, const std::shared_ptr<Engine>& engine) = 0;
  virtual void sweep_idle() = 0;
  // Removes the flows whose route changed under `router`.
  virtual void reroute_flows(const Router& router) = 0;
  virtual void clear() = 0;
  virtual std::size_t size() const = 0;
};

struct StackOptions {
  std::size_t input_queue_limit = 8192;
  std::size_t output_queue_limit = 16384;
  std::chrono::milliseconds tick{250};
  std::chrono::milliseconds sweep{1000};
  std::chrono::milliseconds ready_timeout{5000};
  tcp_flow::FlowOptions flow{};
  std::function<std::unique_ptr<UdpFlows>()> make_udp_flows;
};

class TunStack {
 public:
  // Needs the runtime the tasks run on (nullopt: "TunStack::start needs an async runtime").
  static tw::Result<std::unique_ptr<TunStack>> start(std::optional<tw::async::RuntimeHandle> runtime,
                                                     std::shared_ptr<Engine> engine,
                                                     std::shared_ptr<platform::TunDevice> device,
                                                     StackOptions options = {});
  ~TunStack();
  TunStack(const TunStack&) = delete;
  TunStack& operator=(const TunStack&) = delete;

  // Installs the router in the engine, then re-decides the live flows.
  void update_router(Router router);
  void stop();

  const std::shared_ptr<EngineStats>& stats() const { return stats_; }
  const std::shared_ptr<LoopCounters>& loop_counters() const { return loop_; }
  // A sender into the stack thread (UDP replies, tests).
  CommandSender commands() const { return commands_; }

  // True while a stack thread runs in this process.
  static bool running();

  struct Parts;
  explicit TunStack(Parts parts);

 private:
  CommandSender commands_;
  std::shared_ptr<std::atomic<std::int64_t>> input_depth_;
  std::vector<tw::async::TaskHandle<void>> tasks_;
  std::shared_ptr<Engine> engine_;
  std::shared_ptr<EngineStats> stats_;
  std::shared_ptr<LoopCounters> loop_;
  std::thread thread_;
};

namespace stack {

inline constexpr const char* kLogTarget = "tw_engine::stack";

// Counts drops and says when to log them: at the 1st, 2nd, 4th, 8th ... drop.
class DropCounter {
 public:
  bool record() {
    const std::uint64_t n = ++count_;
    return (n & (n - 1)) == 0;
  }
  std::uint64_t count() const { return count_; }

 private:
  std::uint64_t count_ = 0;
};

// The 60-byte RST|ACK that answers an IPv6 TCP SYN, or nothing for any other packet.
std::optional<Bytes> reset_ipv6_syn(std::span<const std::uint8_t> packet);

using Depth = std::shared_ptr<std::atomic<std::int64_t>>;
// Packets from the stack thread to the TUN writer, in batches.
using PacketBatch = std::vector<Bytes>;
using OutputQueueSender = tw::async::UnboundedSender<PacketBatch>;
using OutputQueueReceiver = tw::async::UnboundedReceiver<PacketBatch>;

asio::awaitable<void> tun_reader_task(std::shared_ptr<platform::TunDevice> device, CommandSender commands,
                                      Depth input_depth, std::shared_ptr<EngineStats> stats,
                                      std::size_t input_limit);
asio::awaitable<void> tun_writer_task(std::shared_ptr<platform::TunDevice> device,
                                      OutputQueueReceiver output, Depth output_depth,
                                      std::shared_ptr<EngineStats> stats);

}  // namespace stack
}  // namespace tw_engine
