#pragma once
// A bounded multi-producer, single-consumer queue of `capacity` items (at least 1).
//
//   auto [tx, rx] = tw::async::BoundedQueue<Packet>::make(256);
//   tx.try_send(std::move(p));    // Errc::full when full (p is left untouched), closed when closed
//   co_await tx.send(std::move(p));  // waits for room
//   auto p = co_await rx.recv();
//
// Closing follows UnboundedQueue: the last sender dropped or close() on either end; the
// receiver drains what is queued, then sees Errc::closed. Waiting senders are served in
// order; a send cancelled while waiting drops its value.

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
struct BoundedCore : Core {
  explicit BoundedCore(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::size_t capacity;
  tw::Fifo<T> items;
  std::size_t senders = 0;
  bool closed = false;
  WaitList receivers;
  WaitList waiting_senders;

  // Under mu: moves waiting senders' values into free room, oldest first.
  void admit_senders();
  // Under mu.
  void close() {
    closed = true;
    receivers.complete_all();
    waiting_senders.complete_all();
  }
};

template <class T>
struct BoundedSendWaiter : Waiter {
  BoundedSendWaiter(std::shared_ptr<Core> c, T v) : Waiter(std::move(c)), value(std::move(v)) {}
  std::optional<T> value;  // emptied once it is queued
  bool poll() {
    auto& c = static_cast<BoundedCore<T>&>(*core);
    if (c.closed) return true;
    if (c.items.size() < c.capacity && c.waiting_senders.empty()) {
      c.items.push_back(std::move(*value));
      value.reset();
      wake_receiver(c);
      return true;
    }
    return false;
  }
  bool poll_or_enqueue(const std::shared_ptr<Waiter>& self) override {
    if (poll()) return true;
    static_cast<BoundedCore<T>&>(*core).waiting_senders.push_back(self);
    return false;
  }
  static void wake_receiver(BoundedCore<T>& c);
};

template <class T>
struct BoundedRecvWaiter : Waiter {
  using Waiter::Waiter;
  std::optional<T> value;
  bool poll() {
    auto& c = static_cast<BoundedCore<T>&>(*core);
    if (!c.items.empty()) {
      value.emplace(std::move(c.items.front()));
      c.items.pop_front();
      c.admit_senders();
      return true;
    }
    return c.closed;
  }
  bool poll_or_enqueue(const std::shared_ptr<Waiter>& self) override {
    if (poll()) return true;
    static_cast<BoundedCore<T>&>(*core).receivers.push_back(self);
    return false;
  }
};

template <class T>
void BoundedSendWaiter<T>::wake_receiver(BoundedCore<T>& c) {
  if (c.receivers.empty()) return;
  auto& r = c.receivers.template front_as<BoundedRecvWaiter<T>>();
  r.poll();
  complete(r);
}

template <class T>
void BoundedCore<T>::admit_senders() {
  while (!waiting_senders.empty() && items.size() < capacity) {
    auto& s = waiting_senders.template front_as<BoundedSendWaiter<T>>();
    items.push_back(std::move(*s.value));
    s.value.reset();
    complete(s);
  }
}

template <class T>
asio::awaitable<Result<T>> bounded_recv(std::shared_ptr<BoundedCore<T>> core) {
  auto w = std::make_shared<BoundedRecvWaiter<T>>(core);
  bool ready = poll_now(*w);
  if (!ready) co_await park(w);
  if (!w->value) co_return fail(make_error(Errc::closed));
  co_return std::move(*w->value);
}

template <class T>
asio::awaitable<Status> bounded_send(std::shared_ptr<BoundedCore<T>> core, T value) {
  auto w = std::make_shared<BoundedSendWaiter<T>>(core, std::move(value));
  bool ready = poll_now(*w);
  if (!ready) co_await park(w);
  if (w->value) co_return fail(make_error(Errc::closed));
  co_return Status{};
}

}  // namespace detail

template <class T>
class BoundedSender {
 public:
  BoundedSender() = default;
  explicit BoundedSender(std::shared_ptr<detail::BoundedCore<T>> core) : core_(std::move(core)) {}
  BoundedSender(const BoundedSender& other) : core_(other.core_) {
    if (!core_) return;
    std::lock_guard lock(core_->mu);
    ++core_->senders;
  }
  BoundedSender(BoundedSender&&) noexcept = default;
  BoundedSender& operator=(BoundedSender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~BoundedSender() {
    if (!core_) return;
    std::lock_guard lock(core_->mu);
    if (--core_->senders == 0) core_->close();
  }

  // Queues the value when there is room. Errc::full or Errc::closed leave `value` as it was.
  Status try_send(T&& value) const {
    if (!core_) return fail(make_error(Errc::closed));
    std::lock_guard lock(core_->mu);
    if (core_->closed) return fail(make_error(Errc::closed));
    if (core_->items.size() >= core_->capacity || !core_->waiting_senders.empty()) {
      return fail(make_error(Errc::full));
    }
    core_->items.push_back(std::move(value));
    detail::BoundedSendWaiter<T>::wake_receiver(*core_);
    return {};
  }
  Status try_send(const T& value) const {
    T copy = value;
    return try_send(std::move(copy));
  }

  // Waits for room; Errc::closed when the queue closes first.
  asio::awaitable<Status> send(T value) const {
    return detail::bounded_send<T>(core_, std::move(value));
  }

  void close() const {
    if (!core_) return;
    std::lock_guard lock(core_->mu);
    core_->close();
  }

 private:
  std::shared_ptr<detail::BoundedCore<T>> core_;
};

template <class T>
class BoundedReceiver {
 public:
  BoundedReceiver() = default;
  explicit BoundedReceiver(std::shared_ptr<detail::BoundedCore<T>> core)
      : core_(std::move(core)) {}
  BoundedReceiver(BoundedReceiver&&) noexcept = default;
  BoundedReceiver& operator=(BoundedReceiver other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~BoundedReceiver() {
    if (!core_) return;
    tw::Fifo<T> unread;
    {
      std::lock_guard lock(core_->mu);
      core_->close();
      unread.swap(core_->items);
    }
  }

  asio::awaitable<Result<T>> recv() { return detail::bounded_recv<T>(core_); }

  // Errc::empty when nothing is queued and the queue is open; Errc::closed when drained.
  Result<T> try_recv() {
    std::lock_guard lock(core_->mu);
    if (!core_->items.empty()) {
      T value = std::move(core_->items.front());
      core_->items.pop_front();
      core_->admit_senders();
      return value;
    }
    if (core_->closed) return fail(make_error(Errc::closed));
    return fail(make_error(Errc::empty));
  }

  void close() {
    std::lock_guard lock(core_->mu);
    core_->close();
  }

  std::size_t size() const {
    std::lock_guard lock(core_->mu);
    return core_->items.size();
  }

  // Senders waiting for room.
  std::size_t waiting_senders() const {
    std::lock_guard lock(core_->mu);
    return core_->waiting_senders.size();
  }

 private:
  std::shared_ptr<detail::BoundedCore<T>> core_;
};

template <class T>
struct BoundedQueue {
  using Sender = BoundedSender<T>;
  using Receiver = BoundedReceiver<T>;
  static std::pair<Sender, Receiver> make(std::size_t capacity) {
    auto core = std::make_shared<detail::BoundedCore<T>>(capacity);
    core->senders = 1;
    return {Sender(core), Receiver(core)};
  }
};

}  // namespace tw::async
