#pragma once
// The asynchronous runtime: an io_context run by N named worker threads, plus a growable
// pool for blocking jobs.
//
//   tw::async::Runtime rt({.workers = 2, .name = "backend-rt"});
//   auto task = rt.spawn([&]() -> asio::awaitable<int> { co_return 7; });
//   auto n = co_await task.join();                // inside another coroutine, or
//   auto m = rt.block_on([]() -> asio::awaitable<int> { co_return 1; });  // from a plain thread
//   auto r = co_await rt.spawn_blocking([] { return read_file(); });      // Result<...>
//
// Destroying the runtime (or shutdown()) aborts every live task, waits for them up to
// shutdown_timeout, stops the workers and the blocking pool. A RuntimeHandle is a cheap copy
// that spawns onto the same runtime; after shutdown its spawns report Errc::shut_down.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include "tw/async/blocking_pool.h"
#include "tw/async/error.h"
#include "tw/async/oneshot.h"
#include "tw/async/task.h"
#include "tw/result.h"

namespace tw::async {

struct RuntimeOptions {
  std::size_t workers = 2;
  std::string name = "tw-worker";  // worker threads are "<name>-<i>", cut to 15 bytes
  BlockingPool::Options blocking{};
  std::chrono::milliseconds shutdown_timeout{5000};
};

namespace detail {

struct RuntimeCore;

template <class R>
struct Flatten {
  using type = Result<R>;
};
template <class U>
struct Flatten<Result<U>> {
  using type = Result<U>;
};

// Runs a blocking job, turning an exception into Errc::panicked.
template <class Out, class F>
Out call_catching(F& f) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      f();
      return Out{};
    } else {
      return Out(f());
    }
  } catch (const std::exception& e) {
    return fail(make_error(Errc::panicked, std::string("blocking job panicked: ") + e.what()));
  } catch (...) {
    return fail(make_error(Errc::panicked, "blocking job panicked: unknown exception"));
  }
}

template <class Out>
asio::awaitable<Out> await_blocking(OneshotReceiver<Out> rx) {
  Result<Out> r = co_await rx.recv();
  if (!r) co_return fail(make_error(Errc::shut_down, "blocking pool shut down"));
  co_return std::move(*r);
}

asio::any_io_executor runtime_executor(RuntimeCore& core);
std::shared_ptr<TaskRegistry> runtime_registry(RuntimeCore& core);
bool runtime_accepting(RuntimeCore& core);
bool runtime_submit(RuntimeCore& core, std::move_only_function<void()> job);

template <class T>
TaskHandle<T> finished_task(asio::any_io_executor executor, Error error) {
  auto state = std::make_shared<TaskState<T>>(std::move(executor));
  std::lock_guard lock(state->mu);
  state->result.emplace(std::unexpected(std::move(error)));
  state->finished = true;
  return TaskHandle<T>(state);
}

}  // namespace detail

class RuntimeHandle {
 public:
  RuntimeHandle() = default;

  asio::any_io_executor executor() const { return detail::runtime_executor(*core_); }

  // Starts `f()` (a callable returning asio::awaitable<T>, kept alive until the task ends)
  // as a task. After shutdown the handle reports Errc::shut_down at once.
  template <class F>
  TaskHandle<task_value_t<F>> spawn(F f) const {
    using T = task_value_t<F>;
    if (!detail::runtime_accepting(*core_)) {
      return detail::finished_task<T>(executor(), make_error(Errc::shut_down));
    }
    return spawn_on(executor(), std::move(f), detail::runtime_registry(*core_));
  }
  template <class T>
  TaskHandle<T> spawn(asio::awaitable<T> a) const {
    return spawn([a = std::move(a)]() mutable { return std::move(a); });
  }

  // Runs `f()` on the blocking pool at once and returns an awaitable of its result: f's
  // value as a Result (a Result from f is passed through as it is), Errc::panicked when f
  // threw, Errc::shut_down when the pool dropped the job. Aborting the awaiting task stops
  // the wait, not the job. Name a capturing callable before the co_await (g++ 12 destroys
  // such a temporary twice when the awaiting task is aborted):
  //   auto job = [path] { return read(path); };
  //   auto r = co_await rt.spawn_blocking(std::move(job));
  template <class F>
  asio::awaitable<typename detail::Flatten<std::invoke_result_t<F&>>::type> spawn_blocking(
      F f) const {
    using Out = typename detail::Flatten<std::invoke_result_t<F&>>::type;
    auto [tx, rx] = Oneshot<Out>::make();
    detail::runtime_submit(*core_, [f = std::move(f), tx = std::move(tx)]() mutable {
      tx.send(detail::call_catching<Out>(f));
    });
    return detail::await_blocking<Out>(std::move(rx));
  }

  // Tasks that have not ended yet.
  std::size_t live_tasks() const;

 protected:
  explicit RuntimeHandle(std::shared_ptr<detail::RuntimeCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::RuntimeCore> core_;
};

class Runtime : public RuntimeHandle {
 public:
  Runtime() : Runtime(RuntimeOptions{}) {}
  // Throws std::system_error when a worker thread cannot start; create() reports it instead.
  explicit Runtime(RuntimeOptions options);
  static Result<std::unique_ptr<Runtime>> create(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  RuntimeHandle handle() const { return *this; }

  // Runs `f()` as a task and blocks the calling thread until it ends.
  template <class F>
  Result<task_value_t<F>> block_on(F f) {
    return spawn(std::move(f)).wait();
  }

  // Aborts every task, waits for them up to `timeout`, then stops the workers and the
  // blocking pool (its running jobs get the same bound). Idempotent; never call it from a
  // worker of this runtime.
  void shutdown(std::chrono::milliseconds timeout);

 private:
  std::chrono::milliseconds shutdown_timeout_;
};

}  // namespace tw::async
