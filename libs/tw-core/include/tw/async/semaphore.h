#pragma once
// A closable counting semaphore, fair: waiters are served in arrival order, and a waiter
// asking for more units than are free holds back the ones behind it.
//
//   tw::async::Semaphore slots(4);
//   auto permit = co_await slots.acquire(2);   // Result<Permit>; Errc::closed after close()
//   // ... the units return when the permit goes
//   slots.close();                              // every waiter wakes with Errc::closed

#include <cstddef>
#include <memory>

#include "tw/async/detail/waiter.h"
#include "tw/async/error.h"
#include "tw/result.h"

namespace tw::async {

namespace detail {

struct SemaphoreCore : Core {
  std::size_t permits = 0;
  bool closed = false;
  WaitList waiters;
  // Under mu: serves waiters from the front while enough units are free.
  void grant();
  void waiter_cancelled() override { grant(); }
};

struct AcquireWaiter : Waiter {
  AcquireWaiter(std::shared_ptr<Core> c, std::size_t n) : Waiter(std::move(c)), units(n) {}
  std::size_t units;
  bool closed = false;
  bool poll();
  bool poll_or_enqueue(const std::shared_ptr<Waiter>& self) override;
};

}  // namespace detail

class Semaphore {
 public:
  class Permit {
   public:
    Permit() = default;
    Permit(std::shared_ptr<detail::SemaphoreCore> core, std::size_t units)
        : core_(std::move(core)), units_(units) {}
    Permit(Permit&& other) noexcept
        : core_(std::move(other.core_)), units_(std::exchange(other.units_, 0)) {}
    Permit& operator=(Permit&& other) noexcept;
    ~Permit() { release(); }
    std::size_t units() const { return units_; }
    // Gives the units back now.
    void release();
    // Keeps the units out of the semaphore for good.
    void forget() {
      core_.reset();
      units_ = 0;
    }

   private:
    std::shared_ptr<detail::SemaphoreCore> core_;
    std::size_t units_ = 0;
  };

  explicit Semaphore(std::size_t permits);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Waits for `n` units; Errc::closed when the semaphore is or gets closed.
  asio::awaitable<Result<Permit>> acquire(std::size_t n = 1);
  // Errc::full when fewer than `n` units are free (or others wait first), closed when closed.
  Result<Permit> try_acquire(std::size_t n = 1);
  void add_permits(std::size_t n);
  void close();
  bool is_closed() const;
  std::size_t available() const;
  // Tasks queued for units.
  std::size_t waiting() const;

 private:
  std::shared_ptr<detail::SemaphoreCore> core_;
};

}  // namespace tw::async
