#pragma once
// The one suspension mechanism behind every primitive of the toolkit.
//
// A primitive keeps its state in a Core guarded by Core::mu. A coroutine that has to wait
// makes a Waiter and awaits park(). park's initiation, under the lock, either finds the wait
// satisfied at once (poll_or_enqueue returns true) or links the waiter into one of the
// primitive's lists. Whoever satisfies the wait later calls complete() under the lock; the
// coroutine is then resumed on its own executor, never inline on the completing thread, so
// plain threads may complete waits. A cancellation (task abort, with_timeout) that arrives
// first unlinks the waiter and resumes it with operation_aborted, which the awaiting
// coroutine sees as a thrown asio::system_error, as with any Asio operation.
//
// Linking happens inside the initiation, so a coroutine that was already cancelled before it
// suspended never leaves a waiter behind that could swallow a value.

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

namespace tw::async::detail {

class Core {
 public:
  virtual ~Core() = default;
  std::mutex mu;
  // Called under mu after a cancelled waiter was unlinked, so the primitive can pass on what
  // that waiter held up (the head of a semaphore's queue, a stored notification).
  virtual void waiter_cancelled() {}
};

class WaitList;

class Waiter {
 public:
  explicit Waiter(std::shared_ptr<Core> owner) : core(std::move(owner)) {}
  virtual ~Waiter() = default;

  // Under core->mu: fills the waiter's outcome and returns true when the wait is satisfied
  // now, else links `self` into a list of the primitive and returns false.
  virtual bool poll_or_enqueue(const std::shared_ptr<Waiter>& self) = 0;

  std::shared_ptr<Core> core;
  bool done = false;
  WaitList* list = nullptr;
  std::list<std::shared_ptr<Waiter>>::iterator pos;
  std::move_only_function<void(std::error_code)> resume;
};

class WaitList {
 public:
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  void push_back(const std::shared_ptr<Waiter>& w);
  Waiter& front() const { return *items_.front(); }
  template <class W>
  W& front_as() const {
    return static_cast<W&>(*items_.front());
  }
  // Removes `w` and hands back the list's reference to it.
  std::shared_ptr<Waiter> unlink(Waiter& w);
  // Completes every waiter, oldest first.
  void complete_all();
  // Visits every waiter, oldest first (fn may not unlink).
  template <class W, class Fn>
  void for_each(Fn&& fn) {
    for (auto& w : items_) fn(static_cast<W&>(*w));
  }

 private:
  std::list<std::shared_ptr<Waiter>> items_;
};

// Under w.core->mu: marks the wait satisfied (or cancelled, with operation_aborted), unlinks
// it and schedules the coroutine's resumption on its own executor.
void complete(Waiter& w, std::error_code ec = {});

struct CancelWait {
  std::shared_ptr<Waiter> waiter;
  void operator()(asio::cancellation_type_t type);
};

struct ParkInit {
  template <class Handler>
  void operator()(Handler&& handler, std::shared_ptr<Waiter> w) const {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto work = asio::prefer(asio::get_associated_executor(handler),
                             asio::execution::outstanding_work.tracked);
    std::lock_guard lock(w->core->mu);
    w->resume = [h = std::move(handler), work](std::error_code ec) mutable {
      asio::post(work, [h = std::move(h), ec]() mutable { std::move(h)(ec); });
    };
    if (w->poll_or_enqueue(w)) {
      complete(*w);
      return;
    }
    if (slot.is_connected()) slot.template emplace<CancelWait>(w);
  }
};

// Suspends the calling coroutine until `w` is completed; throws asio::system_error
// (operation_aborted) when the wait was cancelled first.
// A plain function (not a coroutine), so the conversion to shared_ptr<Waiter> never lives
// across the suspension.
template <class W>
asio::awaitable<void> park(const std::shared_ptr<W>& w) {
  std::shared_ptr<Waiter> base = w;
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(
      ParkInit{}, asio::use_awaitable, std::move(base));
}

// Under w's lock, the fast path of a wait: true when it is satisfied without suspending.
template <class W>
bool poll_now(W& w) {
  std::lock_guard lock(w.core->mu);
  return w.poll();
}

}  // namespace tw::async::detail
