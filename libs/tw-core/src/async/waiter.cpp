#include "tw/async/detail/waiter.h"

namespace tw::async::detail {

void WaitList::push_back(const std::shared_ptr<Waiter>& w) {
  items_.push_back(w);
  w->list = this;
  w->pos = std::prev(items_.end());
}

std::shared_ptr<Waiter> WaitList::unlink(Waiter& w) {
  std::shared_ptr<Waiter> keep = std::move(*w.pos);
  items_.erase(w.pos);
  w.list = nullptr;
  return keep;
}

void WaitList::complete_all() {
  while (!items_.empty()) complete(*items_.front());
}

void complete(Waiter& w, std::error_code ec) {
  std::shared_ptr<Waiter> keep;
  if (w.list) keep = w.list->unlink(w);
  w.done = true;
  auto resume = std::move(w.resume);
  w.resume = nullptr;
  if (resume) resume(ec);
}

void CancelWait::operator()(asio::cancellation_type_t type) {
  if (type == asio::cancellation_type::none) return;
  std::shared_ptr<Core> core = waiter->core;
  std::lock_guard lock(core->mu);
  if (waiter->done) return;
  complete(*waiter, asio::error::operation_aborted);
  core->waiter_cancelled();
}

}  // namespace tw::async::detail
