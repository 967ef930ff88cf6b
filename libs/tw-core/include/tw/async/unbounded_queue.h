#pragma once
// An unbounded multi-producer, single-consumer queue.
//
//   auto [tx, rx] = tw::async::UnboundedQueue<Command>::make();
//   tx.send(Command{...});                 // any thread, never blocks
//   auto c = co_await rx.recv();           // Result<Command>; Errc::closed at the end
//   while (auto e = rx.try_recv()) ...;    // drain without waiting (Errc::empty when none)
//
// Senders are copyable; the queue closes when the last sender is dropped or close() is called
// on either end. The receiver still gets every queued item, then Errc::closed. A send after
// close, or after the receiver was dropped, fails with Errc::closed and drops the value.
// Each producer's items arrive in the order it sent them.

#include <memory>
#include <optional>
#include <utility>

#include "tw/async/detail/waiter.h"
#include "tw/async/error.h"
#include "tw/fifo.h"
#include "tw/result.h"

namespace tw::async {

namespace detail {

template <class T>
struct UnboundedCore : Core {
  tw::Fifo<T> items;
  std::size_t senders = 0;
  bool closed = false;
  bool receiver_gone = false;
  WaitList receivers;
};

template <class T>
struct UnboundedRecvWaiter : Waiter {
  using Waiter::Waiter;
  std::optional<T> value;
  bool poll() {
    auto& c = static_cast<UnboundedCore<T>&>(*core);
    if (!c.items.empty()) {
      value.emplace(std::move(c.items.front()));
      c.items.pop_front();
      return true;
    }
    return c.closed;
  }
  bool poll_or_enqueue(const std::shared_ptr<Waiter>& self) override {
    if (poll()) return true;
    static_cast<UnboundedCore<T>&>(*core).receivers.push_back(self);
    return false;
  }
};

template <class T>
asio::awaitable<Result<T>> unbounded_recv(std::shared_ptr<UnboundedCore<T>> core) {
  auto w = std::make_shared<UnboundedRecvWaiter<T>>(core);
  bool ready = poll_now(*w);
  if (!ready) co_await park(w);
  if (!w->value) co_return fail(make_error(Errc::closed));
  co_return std::move(*w->value);
}

// Under core.mu: closes the queue and wakes the waiting receiver.
template <class T>
void close_unbounded(UnboundedCore<T>& core) {
  core.closed = true;
  core.receivers.complete_all();
}

}  // namespace detail

template <class T>
class UnboundedSender {
 public:
  UnboundedSender() = default;
  explicit UnboundedSender(std::shared_ptr<detail::UnboundedCore<T>> core)
      : core_(std::move(core)) {}
  UnboundedSender(const UnboundedSender& other) : core_(other.core_) {
    if (!core_) return;
    std::lock_guard lock(core_->mu);
    ++core_->senders;
  }
  UnboundedSender(UnboundedSender&& other) noexcept = default;
  UnboundedSender& operator=(UnboundedSender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~UnboundedSender() {
    if (!core_) return;
    std::lock_guard lock(core_->mu);
    if (--core_->senders == 0) detail::close_unbounded(*core_);
  }

  // Never blocks. Errc::closed when the queue is closed or the receiver is gone.
  Status send(T value) const {
    if (!core_) return fail(make_error(Errc::closed));
    std::unique_lock lock(core_->mu);
    if (core_->closed || core_->receiver_gone) {
      lock.unlock();
      return fail(make_error(Errc::closed));
    }
    core_->items.push_back(std::move(value));
    if (!core_->receivers.empty()) {
      auto& w = core_->receivers.template front_as<detail::UnboundedRecvWaiter<T>>();
      w.poll();
      detail::complete(w);
    }
    return {};
  }

  // Closes the queue for every sender; queued items are still delivered.
  void close() const {
    if (!core_) return;
    std::lock_guard lock(core_->mu);
    detail::close_unbounded(*core_);
  }

  // True when sends would fail.
  bool is_closed() const {
    if (!core_) return true;
    std::lock_guard lock(core_->mu);
    return core_->closed || core_->receiver_gone;
  }

 private:
  std::shared_ptr<detail::UnboundedCore<T>> core_;
};

template <class T>
class UnboundedReceiver {
 public:
  UnboundedReceiver() = default;
  explicit UnboundedReceiver(std::shared_ptr<detail::UnboundedCore<T>> core)
      : core_(std::move(core)) {}
  UnboundedReceiver(UnboundedReceiver&&) noexcept = default;
  UnboundedReceiver& operator=(UnboundedReceiver other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~UnboundedReceiver() {
    if (!core_) return;
    tw::Fifo<T> unread;
    {
      std::lock_guard lock(core_->mu);
      core_->receiver_gone = true;
      core_->closed = true;
      unread.swap(core_->items);
    }
  }

  // The next item; Errc::closed once the queue is closed and drained. One receive at a time.
  asio::awaitable<Result<T>> recv() { return detail::unbounded_recv<T>(core_); }

  // The next item without waiting: Errc::empty when none is queued and the queue is open,
  // Errc::closed when it is closed and drained.
  Result<T> try_recv() {
    std::lock_guard lock(core_->mu);
    if (!core_->items.empty()) {
      Result<T> value(std::move(core_->items.front()));
      core_->items.pop_front();
      return value;
    }
    if (core_->closed) return fail(make_error(Errc::closed));
    return fail(make_error(Errc::empty));
  }

  // Refuses further sends; queued items can still be received.
  void close() {
    std::lock_guard lock(core_->mu);
    detail::close_unbounded(*core_);
  }

  std::size_t size() const {
    std::lock_guard lock(core_->mu);
    return core_->items.size();
  }

 private:
  std::shared_ptr<detail::UnboundedCore<T>> core_;
};

template <class T>
struct UnboundedQueue {
  using Sender = UnboundedSender<T>;
  using Receiver = UnboundedReceiver<T>;
  static std::pair<Sender, Receiver> make() {
    auto core = std::make_shared<detail::UnboundedCore<T>>();
    core->senders = 1;
    return {Sender(core), Receiver(core)};
  }
};

}  // namespace tw::async
