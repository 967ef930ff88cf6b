#pragma once
// An async mutex with first-come, first-served hand-over.
//
//   tw::async::AsyncMutex m;
//   auto guard = co_await m.lock();   // unlocks when the guard goes
//
// Waiting never blocks a thread; unlock hands the lock straight to the oldest waiter, so no
// later caller can overtake it. A lock wait cancelled by abort or a timeout gives up its turn.

#include <memory>
#include <optional>

#include "tw/async/detail/waiter.h"

namespace tw::async {

namespace detail {

struct MutexCore : Core {
  bool locked = false;
  WaitList waiters;
  void unlock();
};

struct LockWaiter : Waiter {
  using Waiter::Waiter;
  bool poll();
  bool poll_or_enqueue(const std::shared_ptr<Waiter>& self) override;
};

}  // namespace detail

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(std::shared_ptr<detail::MutexCore> core) : core_(std::move(core)) {}
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    ~Guard() { unlock(); }
    void unlock();
    explicit operator bool() const { return core_ != nullptr; }

   private:
    std::shared_ptr<detail::MutexCore> core_;
  };

  AsyncMutex() : core_(std::make_shared<detail::MutexCore>()) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  asio::awaitable<Guard> lock();
  std::optional<Guard> try_lock();
  bool is_locked() const;
  // Tasks queued for the lock.
  std::size_t waiting() const;

 private:
  std::shared_ptr<detail::MutexCore> core_;
};

}  // namespace tw::async
