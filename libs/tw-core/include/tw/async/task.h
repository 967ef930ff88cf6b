#pragma once
// Spawned coroutine tasks and their handles.
//
// Every task runs on a strand of its own, so its body and its cancellation never race.
// TaskHandle::abort requests terminal cancellation: a task suspended in a wait is resumed
// at once with operation_aborted; a running task gets it at its next co_await. The exception
// unwinds the coroutine, so its destructors run; join() then reports Errc::aborted. A task
// that ends with any other exception reports Errc::panicked. Dropping a handle detaches the
// task; it keeps running.

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/query.hpp>
#include <asio/strand.hpp>

#include "tw/async/detail/waiter.h"
#include "tw/async/error.h"
#include "tw/result.h"

namespace tw::async {

namespace detail {

class TaskCore;

// The live tasks of one runtime, so that its shutdown can abort and reap them.
class TaskRegistry {
 public:
  void add(const std::shared_ptr<TaskCore>& task);
  void remove(const TaskCore* task);
  void abort_all();
  // Waits until no task is live or `timeout` passed; true when none is live.
  bool wait_empty(std::chrono::milliseconds timeout);
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable empty_;
  std::unordered_map<const TaskCore*, std::weak_ptr<TaskCore>> tasks_;
};

// Carries a runtime's registry in its io_context, so that tasks spawned on any executor of
// that context are reaped by the runtime's shutdown.
class TaskRegistryService : public asio::execution_context::service {
 public:
  using key_type = TaskRegistryService;
  static asio::execution_context::id id;
  explicit TaskRegistryService(asio::execution_context& context)
      : asio::execution_context::service(context) {}
  std::shared_ptr<TaskRegistry> registry = std::make_shared<TaskRegistry>();

 private:
  void shutdown() override {}
};

// The registry of the runtime that owns `executor`'s context, or null.
std::shared_ptr<TaskRegistry> registry_of(const asio::any_io_executor& executor);

// A new strand of `executor`. A strand of the io_context's own executor fits inside an
// any_io_executor, while a strand of an any_io_executor does not: every copy of the task's
// executor (each socket, timer and pending operation of the task holds one) would then be a
// shared heap object.
asio::any_io_executor task_strand(const asio::any_io_executor& executor);

class TaskCore : public Core, public std::enable_shared_from_this<TaskCore> {
 public:
  explicit TaskCore(const asio::any_io_executor& executor) : strand(task_strand(executor)) {}

  void abort();
  bool is_finished();
  // Blocks the calling thread until the task ended.
  void wait_finished();

  asio::any_io_executor strand;
  asio::cancellation_signal signal;  // touched on the strand only
  bool ended_on_strand = false;      // touched on the strand only
  std::weak_ptr<TaskRegistry> registry;

  // Under mu:
  bool finished = false;
  bool abort_requested = false;
  bool result_taken = false;
  WaitList joiners;
  std::condition_variable finished_cv;

 protected:
  // Before the end is visible, so that whoever saw the end no longer counts the task live.
  void leave_registry();
  // On the strand, once: records the end and wakes every joiner.
  void mark_finished(std::unique_lock<std::mutex>& lock);
  Error error_from(std::exception_ptr e) const;
};

template <class T>
class TaskState : public TaskCore {
 public:
  using TaskCore::TaskCore;
  std::optional<Result<T>> result;  // under mu

  void set_value(Result<T> value) {
    std::lock_guard lock(mu);
    result.emplace(std::move(value));
  }
  void end(std::exception_ptr e) {
    ended_on_strand = true;
    leave_registry();
    std::unique_lock lock(mu);
    if (e) result.emplace(std::unexpected(error_from(e)));
    mark_finished(lock);
  }
  Result<T> take() {
    if (result_taken || !result) return fail(make_error(Errc::closed, "task result already taken"));
    result_taken = true;
    Result<T> out = std::move(*result);
    result.reset();
    return out;
  }
};

struct JoinWaiter : Waiter {
  using Waiter::Waiter;
  bool poll() { return static_cast<TaskCore&>(*core).finished; }
  bool poll_or_enqueue(const std::shared_ptr<Waiter>& self) override {
    if (poll()) return true;
    static_cast<TaskCore&>(*core).joiners.push_back(self);
    return false;
  }
};

template <class T>
asio::awaitable<Result<T>> join_task(std::shared_ptr<TaskState<T>> state) {
  if (!state) co_return fail(make_error(Errc::closed, "no task"));
  auto w = std::make_shared<JoinWaiter>(state);
  bool ready = poll_now(*w);
  if (!ready) co_await park(w);
  std::lock_guard lock(state->mu);
  co_return state->take();
}

template <class T>
struct TaskEnd {
  std::shared_ptr<TaskState<T>> state;
  void operator()(std::exception_ptr e) const { state->end(e); }
};

template <class T, class F>
asio::awaitable<void> run_task(std::shared_ptr<TaskState<T>> state, F f) {
  if constexpr (std::is_void_v<T>) {
    co_await f();
    state->set_value(Result<void>{});
  } else {
    T value = co_await f();
    state->set_value(Result<T>(std::move(value)));
  }
}

template <class F>
struct TaskValue;
template <class T>
struct TaskValue<asio::awaitable<T>> {
  using type = T;
};

}  // namespace detail

template <class T>
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  // Thread-safe; takes effect at the task's next wait. Harmless after the end.
  void abort() const {
    if (state_) state_->abort();
  }
  bool is_finished() const { return state_ && state_->is_finished(); }
  explicit operator bool() const { return state_ != nullptr; }

  // The task's outcome: its value, Errc::aborted, or Errc::panicked. The result can be taken
  // once (by join, wait or try_take); later calls report Errc::closed.
  asio::awaitable<Result<T>> join() const { return detail::join_task<T>(state_); }

  // Blocks the calling thread; never call it on a worker of the task's runtime.
  Result<T> wait() const {
    if (!state_) return fail(make_error(Errc::closed, "no task"));
    state_->wait_finished();
    std::lock_guard lock(state_->mu);
    return state_->take();
  }

  // The outcome when the task has ended, without waiting.
  std::optional<Result<T>> try_take() const {
    if (!state_) return Result<T>(fail(make_error(Errc::closed, "no task")));
    std::lock_guard lock(state_->mu);
    if (!state_->finished) return std::nullopt;
    return state_->take();
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

// The value type of the task that `f()` (returning asio::awaitable<T>) makes.
template <class F>
using task_value_t = typename detail::TaskValue<std::invoke_result_t<F&>>::type;

// Starts `f()` as a task on a strand of `executor`. `f` is kept alive until the task ends,
// so a capturing lambda coroutine is safe here. When the executor belongs to a Runtime
// (also `co_await asio::this_coro::executor` inside one of its tasks), the runtime's
// shutdown aborts and reaps this task as well.
template <class F>
TaskHandle<task_value_t<F>> spawn_on(asio::any_io_executor executor, F f,
                                     std::shared_ptr<detail::TaskRegistry> registry = {}) {
  using T = task_value_t<F>;
  if (!registry) registry = detail::registry_of(executor);
  auto state = std::make_shared<detail::TaskState<T>>(executor);
  if (registry) {
    state->registry = registry;
    registry->add(state);
  }
  asio::co_spawn(state->strand, detail::run_task<T, F>(state, std::move(f)),
                 asio::bind_cancellation_slot(state->signal.slot(), detail::TaskEnd<T>{state}));
  return TaskHandle<T>(state);
}

}  // namespace tw::async
