#pragma once
// The commands that reach the stack thread, and their channel: unbounded, many senders,
// one receiver that waits with a deadline on a plain thread.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/ip/address_v4.hpp>

#include "tw_engine/router.h"

namespace tw_engine {

using Bytes = std::vector<std::uint8_t>;

struct Endpoint4 {
  asio::ip::address_v4 address;
  std::uint16_t port = 0;
  std::string text() const { return address.to_string() + ":" + std::to_string(port); }
  bool operator==(const Endpoint4&) const = default;
};

namespace flow_command {
struct WindowUpdate {
  std::uint64_t bytes = 0;
};
struct Send {
  Bytes bytes;
};
struct Shutdown {};
struct Close {};
struct Abort {};
struct Routed {
  std::optional<std::string> host;
  std::shared_ptr<const Router> router;  // the snapshot the decision was taken with
  RouteDecision decision = RouteDecision::Direct;
};
}  // namespace flow_command

using FlowCommand = std::variant<flow_command::WindowUpdate, flow_command::Send, flow_command::Shutdown,
                                 flow_command::Close, flow_command::Abort, flow_command::Routed>;

namespace stack_command {
struct Packet {
  Bytes bytes;
};
struct Flow {
  std::uint64_t id = 0;
  FlowCommand command;
};
struct UdpSend {
  Bytes payload;
  Endpoint4 from, to;
};
struct Reroute {};
struct Stop {};
}  // namespace stack_command

using StackCommand = std::variant<stack_command::Packet, stack_command::Flow, stack_command::UdpSend,
                                  stack_command::Reroute, stack_command::Stop>;

namespace detail {
struct CommandCore {
  std::mutex mu;
  std::condition_variable ready;
  std::deque<StackCommand> items;
  std::size_t senders = 0;
  bool receiver_gone = false;
  // The receiver sleeps on `ready`: only then does a send wake it. A send to a receiver
  // that is still at work costs no system call.
  bool parked = false;
  // Queued commands that end the receiver's sleep; the others wait for its next wake.
  bool waking = false;
};
}  // namespace detail

class CommandSender {
 public:
  CommandSender() = default;
  explicit CommandSender(std::shared_ptr<detail::CommandCore> core);
  CommandSender(const CommandSender& other);
  CommandSender(CommandSender&& other) noexcept = default;
  CommandSender& operator=(CommandSender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~CommandSender();
  // False when the stack thread is gone; the command is dropped then.
  bool send(StackCommand command) const;
  // Every command of `commands`, in order, with one wake-up of the receiver; the vector
  // is left empty. False when the stack thread is gone.
  bool send_batch(std::vector<StackCommand>& commands) const;
  // Queues without waking the receiver: it takes the command at its next wake, at the
  // latest at its next tick.
  bool send_later(StackCommand command) const;

 private:
  std::shared_ptr<detail::CommandCore> core_;
};

class CommandReceiver {
 public:
  explicit CommandReceiver(std::shared_ptr<detail::CommandCore> core) : core_(std::move(core)) {}
  CommandReceiver(CommandReceiver&&) noexcept = default;
  ~CommandReceiver();

  enum class Wait { Got, TimedOut, Closed };
  // Sleeps until a command that wakes is queued or until `deadline`, then takes every
  // queued command into `out` (empty before), in order.
  Wait recv_all_until(std::chrono::steady_clock::time_point deadline, std::deque<StackCommand>& out);
  // Takes every queued command into `out` (empty before) without waiting; false when none.
  bool take_all(std::deque<StackCommand>& out);
  // A command already queued, without waiting.
  std::optional<StackCommand> try_recv();
  std::size_t queued() const;

 private:
  std::shared_ptr<detail::CommandCore> core_;
};

std::pair<CommandSender, CommandReceiver> make_command_channel();

}  // namespace tw_engine
