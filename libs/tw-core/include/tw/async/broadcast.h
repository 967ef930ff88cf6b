#pragma once
// A broadcast channel: every receiver sees every value sent after it subscribed.
//
//   auto tx = tw::async::Broadcast<TunnelEvent>::make(256);
//   auto rx = tx.subscribe();          // sees only values sent from now on
//   tx.send(ev);                       // never blocks; returns how many receivers will see it
//   auto ev = co_await rx.recv();      // Result<TunnelEvent>
//
// The channel keeps the last `capacity` values. A receiver that fell further behind gets
// Errc::lagged once (text "missed N values", N also in last_missed()) and then continues
// with the oldest value still kept. When every sender is gone, receivers drain what they
// have not seen and then get Errc::closed.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tw/async/detail/waiter.h"
#include "tw/async/error.h"
#include "tw/result.h"

namespace tw::async {

namespace detail {

template <class T>
struct BroadcastCore : Core {
  explicit BroadcastCore(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::size_t capacity;
  std::deque<T> kept;
  std::uint64_t head_seq = 0;  // sequence number of kept.front()
  std::size_t senders = 0;
  std::size_t receivers = 0;
  bool closed = false;
  WaitList waiters;
  std::uint64_t end_seq() const { return head_seq + kept.size(); }
};

struct BroadcastCursor {
  std::uint64_t next = 0;
  std::uint64_t last_missed = 0;
};

template <class T>
struct BroadcastWaiter : Waiter {
  BroadcastWaiter(std::shared_ptr<Core> c, std::shared_ptr<BroadcastCursor> cur)
      : Waiter(std::move(c)), cursor(std::move(cur)) {}
  std::shared_ptr<BroadcastCursor> cursor;
  std::optional<T> value;
  std::uint64_t missed = 0;
  bool closed = false;

  bool poll() {
    auto& c = static_cast<BroadcastCore<T>&>(*core);
    if (cursor->next < c.head_seq) {
      missed = c.head_seq - cursor->next;
      cursor->last_missed = missed;
      cursor->next = c.head_seq;
      return true;
    }
    if (cursor->next < c.end_seq()) {
      value.emplace(c.kept[cursor->next - c.head_seq]);
      ++cursor->next;
      return true;
    }
    closed = c.closed;
    return closed;
  }
  bool poll_or_enqueue(const std::shared_ptr<Waiter>& self) override {
    if (poll()) return true;
    static_cast<BroadcastCore<T>&>(*core).waiters.push_back(self);
    return false;
  }
  Result<T> outcome() {
    if (value) return std::move(*value);
    if (missed) return fail(make_error(Errc::lagged, "missed " + std::to_string(missed) + " values"));
    return fail(make_error(Errc::closed));
  }
};

template <class T>
asio::awaitable<Result<T>> broadcast_recv(std::shared_ptr<BroadcastCore<T>> core,
                                          std::shared_ptr<BroadcastCursor> cursor) {
  auto w = std::make_shared<BroadcastWaiter<T>>(core, cursor);
  bool ready = poll_now(*w);
  if (!ready) co_await park(w);
  co_return w->outcome();
}

}  // namespace detail

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver() = default;
  explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastCore<T>> core)
      : core_(std::move(core)), cursor_(std::make_shared<detail::BroadcastCursor>()) {
    std::lock_guard lock(core_->mu);
    ++core_->receivers;
    cursor_->next = core_->end_seq();
  }
  BroadcastReceiver(BroadcastReceiver&&) noexcept = default;
  BroadcastReceiver& operator=(BroadcastReceiver other) noexcept {
    std::swap(core_, other.core_);
    std::swap(cursor_, other.cursor_);
    return *this;
  }
  ~BroadcastReceiver() {
    if (!core_) return;
    std::lock_guard lock(core_->mu);
    --core_->receivers;
  }

  // The next value, Errc::lagged after falling behind, Errc::closed at the end. One at a time.
  asio::awaitable<Result<T>> recv() { return detail::broadcast_recv<T>(core_, cursor_); }

  // Without waiting; Errc::empty when nothing new was sent.
  Result<T> try_recv() {
    detail::BroadcastWaiter<T> w(core_, cursor_);
    std::lock_guard lock(core_->mu);
    if (!w.poll()) return fail(make_error(Errc::empty));
    return w.outcome();
  }

  // How many values the last lag report said were missed.
  std::uint64_t last_missed() const {
    std::lock_guard lock(core_->mu);
    return cursor_->last_missed;
  }

 private:
  std::shared_ptr<detail::BroadcastCore<T>> core_;
  std::shared_ptr<detail::BroadcastCursor> cursor_;
};

template <class T>
class BroadcastSender {
 public:
  BroadcastSender() = default;
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastCore<T>> core)
      : core_(std::move(core)) {}
  BroadcastSender(const BroadcastSender& other) : core_(other.core_) {
    if (!core_) return;
    std::lock_guard lock(core_->mu);
    ++core_->senders;
  }
  BroadcastSender(BroadcastSender&&) noexcept = default;
  BroadcastSender& operator=(BroadcastSender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~BroadcastSender() {
    if (!core_) return;
    std::lock_guard lock(core_->mu);
    if (--core_->senders == 0) {
      core_->closed = true;
      wake_all();
    }
  }

  // Keeps the value for the current receivers and wakes them; returns their number. Without
  // receivers the value is dropped.
  std::size_t send(T value) const {
    std::optional<T> evicted;
    std::lock_guard lock(core_->mu);
    if (core_->receivers == 0) return 0;
    core_->kept.push_back(std::move(value));
    if (core_->kept.size() > core_->capacity) {
      evicted.emplace(std::move(core_->kept.front()));
      core_->kept.pop_front();
      ++core_->head_seq;
    }
    wake_all();
    return core_->receivers;
  }

  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(core_); }

  std::size_t receiver_count() const {
    std::lock_guard lock(core_->mu);
    return core_->receivers;
  }

 private:
  // Under mu: every waiting receiver takes what it can and resumes.
  void wake_all() const {
    while (!core_->waiters.empty()) {
      auto& w = core_->waiters.template front_as<detail::BroadcastWaiter<T>>();
      w.poll();
      detail::complete(w);
    }
  }
  std::shared_ptr<detail::BroadcastCore<T>> core_;
};

template <class T>
struct Broadcast {
  static BroadcastSender<T> make(std::size_t capacity) {
    auto core = std::make_shared<detail::BroadcastCore<T>>(capacity);
    core->senders = 1;
    return BroadcastSender<T>(core);
  }
};

}  // namespace tw::async
