// The command channel of the stack thread: which sends end the receiver's sleep, and that
// every command arrives, in order, whichever way it was sent.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "tw_engine/stack_command.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tw_engine::CommandReceiver;
using tw_engine::StackCommand;
namespace sc = tw_engine::stack_command;

// The ids of the Flow commands taken, in order.
std::vector<std::uint64_t> flow_ids(const std::deque<StackCommand>& commands) {
  std::vector<std::uint64_t> ids;
  for (const auto& c : commands) ids.push_back(std::get<sc::Flow>(c).id);
  return ids;
}

sc::Flow window_update(std::uint64_t id) { return sc::Flow{id, tw_engine::flow_command::WindowUpdate{1}}; }

TEST(CommandChannel, ACommandSentLaterWaitsForTheNextWakeAndKeepsItsPlace) {
  auto [sender, receiver] = tw_engine::make_command_channel();
  ASSERT_TRUE(sender.send_later(window_update(1)));
  std::deque<StackCommand> taken;
  // Nothing that wakes: the receiver sleeps to its deadline, then takes the quiet command.
  const auto t0 = Clock::now();
  EXPECT_EQ(receiver.recv_all_until(t0 + 300ms, taken), CommandReceiver::Wait::Got);
  EXPECT_GE(Clock::now() - t0, 300ms);
  EXPECT_EQ(flow_ids(taken), (std::vector<std::uint64_t>{1}));

  // A parked receiver is woken by the next plain send and takes both, in order.
  taken.clear();
  auto woken = std::async(std::launch::async, [&, &receiver = receiver] {
    const auto start = Clock::now();
    const auto wait = receiver.recv_all_until(start + 20s, taken);
    return std::pair{wait, Clock::now() - start};
  });
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(sender.send_later(window_update(2)));
  ASSERT_TRUE(sender.send(window_update(3)));
  const auto [wait, took] = woken.get();
  EXPECT_EQ(wait, CommandReceiver::Wait::Got);
  EXPECT_LT(took, 10s);
  EXPECT_EQ(flow_ids(taken), (std::vector<std::uint64_t>{2, 3}));

  // What comes in while the receiver works is taken without sleeping.
  taken.clear();
  EXPECT_FALSE(receiver.take_all(taken));
  std::vector<StackCommand> batch;
  batch.emplace_back(window_update(4));
  batch.emplace_back(window_update(5));
  ASSERT_TRUE(sender.send_batch(batch));
  EXPECT_TRUE(batch.empty());
  EXPECT_TRUE(receiver.take_all(taken));
  EXPECT_EQ(flow_ids(taken), (std::vector<std::uint64_t>{4, 5}));
}

TEST(CommandChannel, TheLastSenderGoneWakesAParkedReceiver) {
  auto channel = tw_engine::make_command_channel();
  auto sender = std::make_unique<tw_engine::CommandSender>(std::move(channel.first));
  CommandReceiver& receiver = channel.second;
  auto closed = std::async(std::launch::async, [&] {
    std::deque<StackCommand> taken;
    const auto start = Clock::now();
    const auto wait = receiver.recv_all_until(start + 20s, taken);
    return std::pair{wait, Clock::now() - start};
  });
  std::this_thread::sleep_for(50ms);
  sender.reset();
  const auto [wait, took] = closed.get();
  EXPECT_EQ(wait, CommandReceiver::Wait::Closed);
  EXPECT_LT(took, 10s);
}

}  // namespace
