#pragma once
// TCP flows: the flow task on the runtime (sniff, decide, connect, relay) and the stack
// halves it talks to through StackCommand::Flow, the inbound queue and the send room.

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
  relay::RelayOptions relay{};
};

// One item of the inbound queue: a chunk from the application, or nothing at its end.
using Inbound = std::optional<Bytes>;
using InboundSender = tw::async::UnboundedSender<Inbound>;
using InboundReceiver = tw::async::UnboundedReceiver<Inbound>;

// The application's bytes, as the relay reads them. The receive window reopens only when
// the relay asks for more.
class FlowReader final : public RelayRead {
 public:
  FlowReader(CommandSender commands, std::uint64_t id, InboundReceiver inbound, bool ended)
      : commands_(std::move(commands)), id_(id), inbound_(std::move(inbound)), ended_(ended) {}
  asio::awaitable<ChunkResult> read_chunk() override;

 private:
  CommandSender commands_;
  std::uint64_t id_;
  InboundReceiver inbound_;
  std::uint64_t unacknowledged_ = 0;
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
  FlowOptions options;
};

// The flow task.
asio::awaitable<void> run(FlowStart start);

}  // namespace tw_engine::tcp_flow
