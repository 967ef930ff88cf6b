#include "tw_engine/stack_command.h"

#include <utility>

namespace tw_engine {

CommandSender::CommandSender(std::shared_ptr<detail::CommandCore> core) : core_(std::move(core)) {}

CommandSender::CommandSender(const CommandSender& other) : core_(other.core_) {
  if (!core_) return;
  std::lock_guard lock(core_->mu);
  ++core_->senders;
}

CommandSender::~CommandSender() {
  if (!core_) return;
  std::lock_guard lock(core_->mu);
  if (--core_->senders == 0) {
    core_->parked = false;
    core_->ready.notify_all();
  }
}

bool CommandSender::send(StackCommand command) const {
  if (!core_) return false;
  bool wake = false;
  {
    std::lock_guard lock(core_->mu);
    if (core_->receiver_gone) return false;
    core_->items.push_back(std::move(command));
    core_->waking = true;
    wake = std::exchange(core_->parked, false);
  }
  if (wake) core_->ready.notify_one();
  return true;
}

bool CommandSender::send_later(StackCommand command) const {
  if (!core_) return false;
  std::lock_guard lock(core_->mu);
  if (core_->receiver_gone) return false;
  core_->items.push_back(std::move(command));
  return true;
}

bool CommandSender::send_batch(std::vector<StackCommand>& commands) const {
  if (!core_) return false;
  bool wake = false;
  {
    std::lock_guard lock(core_->mu);
    if (core_->receiver_gone) return false;
    for (auto& c : commands) core_->items.push_back(std::move(c));
    core_->waking = true;
    wake = std::exchange(core_->parked, false);
  }
  commands.clear();
  if (wake) core_->ready.notify_one();
  return true;
}

CommandReceiver::~CommandReceiver() {
  if (!core_) return;
  std::deque<StackCommand> dropped;
  std::lock_guard lock(core_->mu);
  core_->receiver_gone = true;
  dropped.swap(core_->items);
}

namespace {

// Under core.mu: sleeps until a command that wakes is queued, the last sender has gone or
// `deadline`.
void park_until(detail::CommandCore& core, std::unique_lock<std::mutex>& lock,
                std::chrono::steady_clock::time_point deadline) {
  while (!core.waking && core.senders != 0) {
    core.parked = true;
    const bool timed_out = core.ready.wait_until(lock, deadline) == std::cv_status::timeout;
    core.parked = false;
    if (timed_out) break;
  }
}

void take_one(detail::CommandCore& core, std::optional<StackCommand>& out) {
  out.emplace(std::move(core.items.front()));
  core.items.pop_front();
  if (core.items.empty()) core.waking = false;
}

}  // namespace

CommandReceiver::Wait CommandReceiver::recv_all_until(std::chrono::steady_clock::time_point deadline,
                                                      std::deque<StackCommand>& out) {
  std::unique_lock lock(core_->mu);
  park_until(*core_, lock, deadline);
  if (!core_->items.empty()) {
    out.swap(core_->items);
    core_->waking = false;
    return Wait::Got;
  }
  return core_->senders == 0 ? Wait::Closed : Wait::TimedOut;
}

bool CommandReceiver::take_all(std::deque<StackCommand>& out) {
  std::lock_guard lock(core_->mu);
  if (core_->items.empty()) return false;
  out.swap(core_->items);
  core_->waking = false;
  return true;
}

std::optional<StackCommand> CommandReceiver::try_recv() {
  std::lock_guard lock(core_->mu);
  if (core_->items.empty()) return std::nullopt;
  std::optional<StackCommand> c;
  take_one(*core_, c);
  return c;
}

std::size_t CommandReceiver::queued() const {
  std::lock_guard lock(core_->mu);
  return core_->items.size();
}

std::pair<CommandSender, CommandReceiver> make_command_channel() {
  auto core = std::make_shared<detail::CommandCore>();
  core->senders = 1;
  return {CommandSender(core), CommandReceiver(core)};
}

}  // namespace tw_engine
