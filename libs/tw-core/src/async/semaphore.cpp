#include "tw/async/semaphore.h"

namespace tw::async {
namespace detail {

void SemaphoreCore::grant() {
  while (!waiters.empty()) {
    auto& w = waiters.front_as<AcquireWaiter>();
    if (permits < w.units) break;
    permits -= w.units;
    complete(w);
  }
}

bool AcquireWaiter::poll() {
  auto& c = static_cast<SemaphoreCore&>(*core);
  if (c.closed) {
    closed = true;
    return true;
  }
  if (!c.waiters.empty() || c.permits < units) return false;
  c.permits -= units;
  return true;
}

bool AcquireWaiter::poll_or_enqueue(const std::shared_ptr<Waiter>& self) {
  if (poll()) return true;
  static_cast<SemaphoreCore&>(*core).waiters.push_back(self);
  return false;
}

namespace {

asio::awaitable<Result<Semaphore::Permit>> acquire_units(std::shared_ptr<SemaphoreCore> core,
                                                         std::size_t n) {
  auto w = std::make_shared<AcquireWaiter>(core, n);
  bool ready = poll_now(*w);
  if (!ready) co_await park(w);
  if (w->closed) co_return fail(make_error(Errc::closed, "semaphore closed"));
  co_return Semaphore::Permit(core, n);
}

}  // namespace
}  // namespace detail

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    core_ = std::move(other.core_);
    units_ = std::exchange(other.units_, 0);
  }
  return *this;
}

void Semaphore::Permit::release() {
  auto core = std::move(core_);
  std::size_t units = std::exchange(units_, 0);
  if (!core || units == 0) return;
  std::lock_guard lock(core->mu);
  core->permits += units;
  core->grant();
}

Semaphore::Semaphore(std::size_t permits) : core_(std::make_shared<detail::SemaphoreCore>()) {
  core_->permits = permits;
}

asio::awaitable<Result<Semaphore::Permit>> Semaphore::acquire(std::size_t n) {
  return detail::acquire_units(core_, n);
}

Result<Semaphore::Permit> Semaphore::try_acquire(std::size_t n) {
  std::lock_guard lock(core_->mu);
  if (core_->closed) return fail(make_error(Errc::closed, "semaphore closed"));
  if (!core_->waiters.empty() || core_->permits < n) {
    return fail(make_error(Errc::full, "no permits available"));
  }
  core_->permits -= n;
  return Permit(core_, n);
}

void Semaphore::add_permits(std::size_t n) {
  std::lock_guard lock(core_->mu);
  core_->permits += n;
  core_->grant();
}

void Semaphore::close() {
  std::lock_guard lock(core_->mu);
  core_->closed = true;
  core_->waiters.for_each<detail::AcquireWaiter>([](detail::AcquireWaiter& w) { w.closed = true; });
  core_->waiters.complete_all();
}

bool Semaphore::is_closed() const {
  std::lock_guard lock(core_->mu);
  return core_->closed;
}

std::size_t Semaphore::waiting() const {
  std::lock_guard lock(core_->mu);
  return core_->waiters.size();
}

std::size_t Semaphore::available() const {
  std::lock_guard lock(core_->mu);
  return core_->permits;
}

}  // namespace tw::async
