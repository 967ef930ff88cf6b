#pragma once
// A watch cell: one current value; receivers wait for it to change.
//
//   auto tx = tw::async::Watch<State>::make(State::Idle);
//   auto rx = tx.subscribe();
//   tx.send(State::Busy);
//   tw::Status s = co_await rx.changed();   // Errc::closed once the sender is gone
//   State now = rx.borrow_and_update();
//
// changed() returns at once when a value was sent since this receiver last looked. Receivers
// see the latest value, not every value.

#include <cstdint>
#include <memory>
#include <utility>

#include "tw/async/detail/waiter.h"
#include "tw/async/error.h"
#include "tw/result.h"

namespace tw::async {

namespace detail {

template <class T>
struct WatchCore : Core {
  explicit WatchCore(T v) : value(std::move(v)) {}
  T value;
  std::uint64_t version = 0;
  bool sender_gone = false;
  WaitList waiters;
};

struct WatchSeen {
  std::uint64_t version = 0;
};

template <class T>
struct WatchWaiter : Waiter {
  WatchWaiter(std::shared_ptr<Core> c, std::shared_ptr<WatchSeen> s)
      : Waiter(std::move(c)), seen(std::move(s)) {}
  std::shared_ptr<WatchSeen> seen;
  bool changed = false;
  bool poll() {
    auto& c = static_cast<WatchCore<T>&>(*core);
    if (c.version != seen->version) {
      seen->version = c.version;
      changed = true;
      return true;
    }
    return c.sender_gone;
  }
  bool poll_or_enqueue(const std::shared_ptr<Waiter>& self) override {
    if (poll()) return true;
    static_cast<WatchCore<T>&>(*core).waiters.push_back(self);
    return false;
  }
};

template <class T>
asio::awaitable<Status> watch_changed(std::shared_ptr<WatchCore<T>> core,
                                      std::shared_ptr<WatchSeen> seen) {
  auto w = std::make_shared<WatchWaiter<T>>(core, seen);
  bool ready = poll_now(*w);
  if (!ready) co_await park(w);
  if (!w->changed) co_return fail(make_error(Errc::closed, "watch sender dropped"));
  co_return Status{};
}

}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  explicit WatchReceiver(std::shared_ptr<detail::WatchCore<T>> core)
      : core_(std::move(core)), seen_(std::make_shared<detail::WatchSeen>()) {
    std::lock_guard lock(core_->mu);
    seen_->version = core_->version;
  }
  // A copy starts from what this receiver has seen.
  WatchReceiver(const WatchReceiver& other)
      : core_(other.core_), seen_(std::make_shared<detail::WatchSeen>()) {
    std::lock_guard lock(core_->mu);
    *seen_ = *other.seen_;
  }
  WatchReceiver(WatchReceiver&&) noexcept = default;
  WatchReceiver& operator=(WatchReceiver other) noexcept {
    std::swap(core_, other.core_);
    std::swap(seen_, other.seen_);
    return *this;
  }

  T borrow() const {
    std::lock_guard lock(core_->mu);
    return core_->value;
  }
  // The current value, marked as seen.
  T borrow_and_update() {
    std::lock_guard lock(core_->mu);
    seen_->version = core_->version;
    return core_->value;
  }
  // Waits for a value this receiver has not seen; Errc::closed when the sender is gone.
  asio::awaitable<Status> changed() { return detail::watch_changed<T>(core_, seen_); }

 private:
  std::shared_ptr<detail::WatchCore<T>> core_;
  std::shared_ptr<detail::WatchSeen> seen_;
};

template <class T>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<detail::WatchCore<T>> core) : core_(std::move(core)) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      drop();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~WatchSender() { drop(); }

  // Replaces the value and wakes every waiting receiver.
  void send(T value) const {
    T old = std::move(value);
    std::lock_guard lock(core_->mu);
    std::swap(core_->value, old);
    ++core_->version;
    wake_all();
  }
  T borrow() const {
    std::lock_guard lock(core_->mu);
    return core_->value;
  }
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(core_); }

 private:
  void wake_all() const {
    while (!core_->waiters.empty()) {
      auto& w = core_->waiters.template front_as<detail::WatchWaiter<T>>();
      w.poll();
      detail::complete(w);
    }
  }
  void drop() {
    auto core = std::move(core_);
    if (!core) return;
    std::lock_guard lock(core->mu);
    core->sender_gone = true;
    core->waiters.complete_all();
  }
  std::shared_ptr<detail::WatchCore<T>> core_;
};

template <class T>
struct Watch {
  static WatchSender<T> make(T initial) {
    return WatchSender<T>(std::make_shared<detail::WatchCore<T>>(std::move(initial)));
  }
};

}  // namespace tw::async
