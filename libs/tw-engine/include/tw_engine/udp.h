#pragma once
// UDP flows: every (application endpoint, destination endpoint) pair becomes a flow with
// a task that carries its datagrams straight to the destination on a protected socket
// (Direct) or as a mux.cool sub-stream through the node (Proxy). Replies go back to the
// application with the destination as their source. The table lives on the stack thread.
//
//   StackOptions options;
//   options.make_udp_flows = [=] { return std::make_unique<udp::FlowTable>(executor, mux_pool); };

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "tw/async/bounded_queue.h"
#include "tw/async/task.h"
#include "tw/result.h"
#include "tw_engine/mux.h"
#include "tw_engine/net.h"
#include "tw_engine/stack.h"
#include "tw_engine/stack_command.h"

namespace tw_engine::udp {

inline constexpr const char* kLogTarget = "tw_engine::udp";

using Clock = std::chrono::steady_clock;

struct FlowKey {
  Endpoint4 source;       // the application's address and port
  Endpoint4 destination;  // where it sent to
  bool operator==(const FlowKey&) const = default;
  // "(10.0.0.2:5353, 8.8.8.8:53)"
  std::string text() const;
};

struct FlowKeyHash {
  std::size_t operator()(const FlowKey& key) const;
};

// Answers the application: each datagram becomes a UdpSend from the flow's destination
// to its source on the stack thread. Dropped when the stack thread is gone.
struct UdpReplySink {
  CommandSender commands;
  Endpoint4 from;
  Endpoint4 to;
  void operator()(Bytes datagram) const;
};

struct FlowOptions {
  std::size_t max_flows = 1024;
  std::size_t queue_depth = 16;
  std::chrono::milliseconds dns_idle_timeout{5'000};  // destination port 53
  std::chrono::milliseconds idle_timeout{60'000};     // every other port
};

// Shared between an entry (stack thread) and its task (runtime).
struct Activity {
  Clock::time_point created = Clock::now();
  std::atomic<std::uint64_t> last_ms{0};  // from `created` to the latest datagram either way
  std::atomic<bool> closed{false};
  void touch();
};

struct UdpFlowEntry {
  tw::async::BoundedSender<Bytes> queue;
  std::shared_ptr<Activity> activity;
  std::chrono::milliseconds idle_timeout{60'000};
  tw::async::TaskHandle<void> task;
  bool direct = false;

  Clock::duration idle(Clock::time_point now) const;
  // Sets the closed flag and aborts the task.
  void finish() const;
};

// What a flow's task needs besides its datagrams.
struct FlowContext {
  asio::any_io_executor executor;
  std::shared_ptr<net::ProtectSocket> protect;
  std::shared_ptr<mux::MuxPool> mux;
};

UdpFlowEntry spawn_flow(const FlowContext& context, const FlowKey& key, RouteDecision route, UdpReplySink sink,
                        const FlowOptions& options);
// Hands one datagram to a flow without waiting; dropped when it is closed or its queue full.
void deliver(UdpFlowEntry& entry, Bytes datagram);

// The task body: success when the flow's queue or its far side ended.
asio::awaitable<tw::Status> run_flow(FlowContext context, tw_proto::Destination destination, bool direct,
                                     tw::async::BoundedReceiver<Bytes> datagrams, std::shared_ptr<Activity> activity,
                                     UdpReplySink sink);
asio::awaitable<tw::Status> run_proxied(FlowContext context, tw_proto::Destination destination,
                                        tw::async::BoundedReceiver<Bytes> datagrams,
                                        std::shared_ptr<Activity> activity, UdpReplySink sink);
asio::awaitable<tw::Status> run_direct(FlowContext context, tw_proto::Destination destination,
                                       tw::async::BoundedReceiver<Bytes> datagrams, std::shared_ptr<Activity> activity,
                                       UdpReplySink sink);

class FlowTable final : public UdpFlows {
 public:
  FlowTable(asio::any_io_executor executor, std::shared_ptr<mux::MuxPool> mux, FlowOptions options = {});
  ~FlowTable() override;

  // The stack's entry point, for datagrams the router sent Direct or Proxy.
  void insert(Endpoint4 source, Endpoint4 destination, Bytes datagram, RouteDecision decision,
              const CommandSender& commands, const std::shared_ptr<Engine>& engine) override;
  // The same, saying whether the datagram was taken.
  bool insert_datagram(const FlowKey& key, Bytes datagram, RouteDecision route, const CommandSender& commands,
                       const std::shared_ptr<Engine>& engine);
  void sweep_idle() override;
  void sweep_idle(Clock::time_point now);
  void reroute_flows(const Router& router) override;
  void clear() override;
  std::size_t size() const override { return flows_.size(); }

  const UdpFlowEntry* find(const FlowKey& key) const;

 private:
  void evict_idlest();

  asio::any_io_executor executor_;
  std::shared_ptr<mux::MuxPool> mux_;
  FlowOptions options_;
  std::unordered_map<FlowKey, UdpFlowEntry, FlowKeyHash> flows_;
};

}  // namespace tw_engine::udp
