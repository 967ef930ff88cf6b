#pragma once
// One value from one sender to one receiver. The receiver sees Errc::closed when the sender
// is dropped without sending; send fails with Errc::closed when the receiver is gone.

#include <memory>
#include <optional>
#include <utility>

#include "tw/async/detail/waiter.h"
#include "tw/async/error.h"
#include "tw/result.h"

namespace tw::async {

namespace detail {

template <class T>
struct OneshotCore : Core {
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  bool taken = false;
  WaitList waiters;
};

template <class T>
struct OneshotWaiter : Waiter {
  using Waiter::Waiter;
  std::optional<T> value;
  bool poll() {
    auto& c = static_cast<OneshotCore<T>&>(*core);
    if (c.value) {
      value = std::move(c.value);
      c.value.reset();
      c.taken = true;
      return true;
    }
    return c.sender_gone || c.taken;
  }
  bool poll_or_enqueue(const std::shared_ptr<Waiter>& self) override {
    if (poll()) return true;
    static_cast<OneshotCore<T>&>(*core).waiters.push_back(self);
    return false;
  }
};

template <class T>
asio::awaitable<Result<T>> oneshot_recv(std::shared_ptr<OneshotCore<T>> core) {
  auto w = std::make_shared<OneshotWaiter<T>>(core);
  co_await park(w);
  if (!w->value) co_return fail(make_error(Errc::closed, "sender dropped"));
  co_return std::move(*w->value);
}

}  // namespace detail

template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(std::shared_ptr<detail::OneshotCore<T>> core) : core_(std::move(core)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      drop();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~OneshotSender() { drop(); }

  // Delivers the value; the sender is spent afterwards. Errc::closed when the receiver is gone.
  Status send(T value) {
    auto core = std::move(core_);
    if (!core) return fail(make_error(Errc::closed, "oneshot already used"));
    std::lock_guard lock(core->mu);
    core->sender_gone = true;
    if (core->receiver_gone) return fail(make_error(Errc::closed, "receiver dropped"));
    core->value.emplace(std::move(value));
    if (!core->waiters.empty()) {
      auto& w = core->waiters.template front_as<detail::OneshotWaiter<T>>();
      w.poll();
      detail::complete(w);
    }
    return {};
  }

  // True when the receiver is gone, so nobody will see a value.
  bool is_closed() const {
    if (!core_) return true;
    std::lock_guard lock(core_->mu);
    return core_->receiver_gone;
  }

 private:
  void drop() {
    auto core = std::move(core_);
    if (!core) return;
    std::lock_guard lock(core->mu);
    core->sender_gone = true;
    core->waiters.complete_all();
  }
  std::shared_ptr<detail::OneshotCore<T>> core_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotCore<T>> core)
      : core_(std::move(core)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      drop();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~OneshotReceiver() { drop(); }

  // The value, or Errc::closed when the sender was dropped without sending.
  asio::awaitable<Result<T>> recv() { return detail::oneshot_recv<T>(core_); }

  // Without waiting: the value, Errc::empty while the sender may still send, else closed.
  Result<T> try_recv() {
    std::lock_guard lock(core_->mu);
    if (core_->value) {
      T value = std::move(*core_->value);
      core_->value.reset();
      core_->taken = true;
      return value;
    }
    if (core_->sender_gone || core_->taken) return fail(make_error(Errc::closed, "sender dropped"));
    return fail(make_error(Errc::empty));
  }

 private:
  void drop() {
    if (!core_) return;
    std::optional<T> unread;
    {
      std::lock_guard lock(core_->mu);
      core_->receiver_gone = true;
      unread.swap(core_->value);
    }
    core_.reset();
  }
  std::shared_ptr<detail::OneshotCore<T>> core_;
};

template <class T>
struct Oneshot {
  static std::pair<OneshotSender<T>, OneshotReceiver<T>> make() {
    auto core = std::make_shared<detail::OneshotCore<T>>();
    return {OneshotSender<T>(core), OneshotReceiver<T>(core)};
  }
};

}  // namespace tw::async
