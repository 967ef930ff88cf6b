#pragma once
// Time limits for awaitables.
//
//   tw::Result<Reply> r = co_await tw::async::with_timeout(3s, read_reply(stream));
//   if (!r && r.error().kind() == tw::async::Errc::timeout) ...
//
// When the time runs out the operation is cancelled (its coroutine sees operation_aborted at
// its current wait and unwinds) and the result is Errc::timeout. A stream or socket whose
// operation was cancelled this way may have consumed or written part of a message: drop it,
// never reuse it. If the operation finished with a value even though the timer fired in the
// same instant, the value wins, so nothing it took (a queue item) is lost; but a failed
// Result that the operation gave back after the timer fired is the cancellation's own
// outcome, and is reported as the timeout. Any other exception
// of the operation passes through, as does the abort of the awaiting task.
//
// An awaitable returning Result<U> gives Result<U>; one returning U gives Result<U>.
//
// with_timeout returns only once the operation has ended, so the operation must honour
// cancellation (Asio's I/O and timers and every wait of this toolkit do). Use it in a task
// of Runtime::spawn, or elsewhere on a strand: the timer and the operation cancel each other
// from their own handlers.

#include <chrono>
#include <exception>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "tw/async/error.h"
#include "tw/result.h"

namespace tw::async {

namespace detail {

template <class T>
inline constexpr bool is_result_v = false;
template <class U>
inline constexpr bool is_result_v<Result<U>> = true;

template <class T>
struct TimeoutResult {
  using type = Result<T>;
  using value = T;
};
template <class U>
struct TimeoutResult<Result<U>> {
  using type = Result<U>;
  using value = Result<U>;
};
template <>
struct TimeoutResult<void> {
  using type = Status;
  using value = Status;
};

// Optional, because the group needs a default value for the case of an exception.
template <class T>
asio::awaitable<std::optional<typename TimeoutResult<T>::value>> as_value(asio::awaitable<T> a) {
  using Value = typename TimeoutResult<T>::value;
  if constexpr (std::is_void_v<T>) {
    co_await std::move(a);
    co_return std::optional<Value>(Status{});
  } else {
    T value = co_await std::move(a);
    co_return std::optional<Value>(std::move(value));
  }
}

}  // namespace detail

template <class T, class Rep, class Period>
asio::awaitable<typename detail::TimeoutResult<T>::type> with_timeout(
    std::chrono::duration<Rep, Period> limit, asio::awaitable<T> op) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  timer.expires_after(limit);
  auto op_part = asio::co_spawn(executor, detail::as_value<T>(std::move(op)),
                                asio::experimental::deferred);
  auto timer_part = timer.async_wait(asio::experimental::deferred);
  auto group = asio::experimental::make_parallel_group(std::move(op_part), std::move(timer_part));
  auto outcome = co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  std::exception_ptr op_error = std::get<1>(outcome);
  const bool timer_first = std::get<0>(outcome)[0] == 1 && !std::get<3>(outcome);
  if (!op_error) {
    if constexpr (!std::is_void_v<T> && detail::is_result_v<T>) {
      if (timer_first && !*std::get<2>(outcome)) co_return fail(make_error(Errc::timeout));
    }
    co_return std::move(*std::get<2>(outcome));
  }
  bool timed_out = timer_first;
  if (timed_out) co_return fail(make_error(Errc::timeout));
  std::rethrow_exception(op_error);
}

// Waits `d` on the calling coroutine's executor; cancellable like any wait.
template <class Rep, class Period>
asio::awaitable<void> sleep_for(std::chrono::duration<Rep, Period> d) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  timer.expires_after(d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace tw::async
