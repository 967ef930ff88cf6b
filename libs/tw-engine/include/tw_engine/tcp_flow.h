#pragma once
// TCP flows: the flow task on the runtime (sniff, decide, connect, relay) and the stack
// halves it talks to through StackCommand::Flow, the inbound queue and the send room.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "tw/async/semaphore.h"
#include "tw/async/unbounded_queue.h"
#include "tw_engine/engine.h"
#include "tw_engine/relay.h"
#include "tw_engine/stack_command.h"

namespace tw_engine::tcp_flow {

inline constexpr const char* kLogTarget = "tw_engine::tcp_flow";

struct FlowOptions {
  std::chrono::milliseconds sniff_timeout{600};
  std::size_t send_room = 524'288;          // bytes in flight towards lwIP per flow
  std::chrono::milliseconds closing_limit{10'000};  // a closing flow is reset after this
  // A window update waits for the stack thread's next wake while lwIP would still show
  // at least this much less than its receive window (half of its 174,080 bytes): the
  // sender has room, and its next packets wake the stack thread anyway.
  std::uint64_t quiet_update_below = 87'040;
  relay::RelayOptions relay{};
};

// Bytes lwIP has taken in for a flow that the flow task has not yet given back as
// consumed: added on the stack thread, taken off by the task.
using HeldBytes = std::shared_ptr<std::atomic<std::uint64_t>>;

// One item of the inbound queue: a chunk from the application, or nothing at its end.
using Inbound = std::optional<Bytes>;
using InboundSender = tw::async::UnboundedSender<Inbound>;
using InboundReceiver = tw::async::UnboundedReceiver<Inbound>;

// The application's bytes, as the relay reads them. The receive window reopens only when
// the relay asks for more.
class FlowReader final : public RelayRead {
 public:
  FlowReader(CommandSender commands, std::uint64_t id, InboundReceiver inbound, bool ended, HeldBytes held,
             std::uint64_t quiet_update_below)
      : commands_(std::move(commands)),
        id_(id),
        inbound_(std::move(inbound)),
        held_(std::move(held)),
        quiet_update_below_(quiet_update_below),
        ended_(ended) {}
  asio::awaitable<ChunkResult> read_chunk() override;

 private:
  void report_consumed();

  CommandSender commands_;
  std::uint64_t id_;
  InboundReceiver inbound_;
  HeldBytes held_;
  std::uint64_t quiet_update_below_;
  std::uint64_t unacknowledged_ = 0;
  std::uint64_t quiet_ = 0;  // given back without a wake since the last update that woke
  bool ended_;
};

// Bytes towards the application, in pieces of at most 65,536 behind the send room.
class FlowWriter final : public RelayWrite {
 public:
  FlowWriter(CommandSender commands, std::uint64_t id, std::shared_ptr<tw::async::Semaphore> room)
      : commands_(std::move(commands)), id_(id), room_(std::move(room)) {}
  asio::awaitable<tw::Status> write_all(Bytes chunk) override;
  asio::awaitable<tw::Status> shutdown() override;

 private:
  CommandSender commands_;
  std::uint64_t id_;
  std::shared_ptr<tw::async::Semaphore> room_;
};

struct FlowStart {
  CommandSender commands;
  std::shared_ptr<Engine> engine;
  std::uint64_t id = 0;
  Endpoint4 destination;
  bool sniff = true;
  InboundReceiver inbound;
  std::shared_ptr<tw::async::Semaphore> room;
  HeldBytes held;
  FlowOptions options;
};

// The flow task.
asio::awaitable<void> run(FlowStart start);

}  // namespace tw_engine::tcp_flow
