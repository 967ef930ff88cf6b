#include "tw/async/mutex.h"

namespace tw::async {
namespace detail {

void MutexCore::unlock() {
  std::lock_guard lock(mu);
  if (waiters.empty()) {
    locked = false;
    return;
  }
  complete(waiters.front());  // stays locked: the oldest waiter owns it now
}

bool LockWaiter::poll() {
  auto& c = static_cast<MutexCore&>(*core);
  if (c.locked || !c.waiters.empty()) return false;
  c.locked = true;
  return true;
}

bool LockWaiter::poll_or_enqueue(const std::shared_ptr<Waiter>& self) {
  if (poll()) return true;
  static_cast<MutexCore&>(*core).waiters.push_back(self);
  return false;
}

namespace {

asio::awaitable<AsyncMutex::Guard> lock_mutex(std::shared_ptr<MutexCore> core) {
  auto w = std::make_shared<LockWaiter>(core);
  bool ready = poll_now(*w);
  if (!ready) co_await park(w);
  co_return AsyncMutex::Guard(core);
}

}  // namespace
}  // namespace detail

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    core_ = std::move(other.core_);
  }
  return *this;
}

void AsyncMutex::Guard::unlock() {
  auto core = std::move(core_);
  if (core) core->unlock();
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() { return detail::lock_mutex(core_); }

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(core_->mu);
  if (core_->locked || !core_->waiters.empty()) return std::nullopt;
  core_->locked = true;
  return Guard(core_);
}

std::size_t AsyncMutex::waiting() const {
  std::lock_guard lock(core_->mu);
  return core_->waiters.size();
}

bool AsyncMutex::is_locked() const {
  std::lock_guard lock(core_->mu);
  return core_->locked;
}

}  // namespace tw::async
