#include "tw_engine/stack_command.h"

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
  if (--core_->senders == 0) core_->ready.notify_all();
}

bool CommandSender::send(StackCommand command) const {
  if (!core_) return false;
  {
    std::lock_guard lock(core_->mu);
    if (core_->receiver_gone) return false;
    core_->items.push_back(std::move(command));
  }
  core_->ready.notify_one();
  return true;
}

bool CommandSender::send_batch(std::vector<StackCommand>& commands) const {
  if (!core_) return false;
  {
    std::lock_guard lock(core_->mu);
    if (core_->receiver_gone) return false;
    for (auto& c : commands) core_->items.push_back(std::move(c));
  }
  commands.clear();
  core_->ready.notify_one();
  return true;
}

CommandReceiver::~CommandReceiver() {
  if (!core_) return;
  std::deque<StackCommand> dropped;
  std::lock_guard lock(core_->mu);
  core_->receiver_gone = true;
  dropped.swap(core_->items);
}

CommandReceiver::Wait CommandReceiver::recv_until(std::chrono::steady_clock::time_point deadline,
                                                  std::optional<StackCommand>& out) {
  std::unique_lock lock(core_->mu);
  core_->ready.wait_until(lock, deadline, [&] { return !core_->items.empty() || core_->senders == 0; });
  if (!core_->items.empty()) {
    out.emplace(std::move(core_->items.front()));
    core_->items.pop_front();
    return Wait::Got;
  }
  return core_->senders == 0 ? Wait::Closed : Wait::TimedOut;
}

std::optional<StackCommand> CommandReceiver::try_recv() {
  std::lock_guard lock(core_->mu);
  if (core_->items.empty()) return std::nullopt;
  StackCommand c = std::move(core_->items.front());
  core_->items.pop_front();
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
