#include "tw/async/notify.h"

namespace tw::async {
namespace detail {

bool NotifyWaiter::poll() {
  auto& c = static_cast<NotifyCore&>(*core);
  if (!c.stored) return false;
  c.stored = false;
  return true;
}

bool NotifyWaiter::poll_or_enqueue(const std::shared_ptr<Waiter>& self) {
  if (poll()) return true;
  static_cast<NotifyCore&>(*core).waiters.push_back(self);
  return false;
}

namespace {

asio::awaitable<void> wait_notified(std::shared_ptr<NotifyCore> core) {
  auto w = std::make_shared<NotifyWaiter>(core);
  bool ready = poll_now(*w);
  if (!ready) co_await park(w);
}

}  // namespace
}  // namespace detail

asio::awaitable<void> Notify::notified() { return detail::wait_notified(core_); }

void Notify::notify_one() {
  std::lock_guard lock(core_->mu);
  if (core_->waiters.empty()) {
    core_->stored = true;
  } else {
    detail::complete(core_->waiters.front());
  }
}

std::size_t Notify::waiting() const {
  std::lock_guard lock(core_->mu);
  return core_->waiters.size();
}

void Notify::notify_all() {
  std::lock_guard lock(core_->mu);
  core_->waiters.complete_all();
}

}  // namespace tw::async
