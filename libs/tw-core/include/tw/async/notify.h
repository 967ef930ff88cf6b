#pragma once
// Wakes waiting tasks without passing a value.
//
//   tw::async::Notify n;
//   co_await n.notified();
//   n.notify_one();   // wakes the oldest waiter, or lets the next notified() pass at once
//   n.notify_all();   // wakes every current waiter; stores nothing for later ones

#include <memory>

#include "tw/async/detail/waiter.h"

namespace tw::async {

namespace detail {

struct NotifyCore : Core {
  bool stored = false;
  WaitList waiters;
};

struct NotifyWaiter : Waiter {
  using Waiter::Waiter;
  bool poll();
  bool poll_or_enqueue(const std::shared_ptr<Waiter>& self) override;
};

}  // namespace detail

class Notify {
 public:
  Notify() : core_(std::make_shared<detail::NotifyCore>()) {}
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  asio::awaitable<void> notified();
  void notify_one();
  void notify_all();
  // Tasks waiting in notified().
  std::size_t waiting() const;

 private:
  std::shared_ptr<detail::NotifyCore> core_;
};

}  // namespace tw::async
