#pragma once
// The one place where this library bounds an awaitable by a time limit. When the limit
// passes first, the operation is cancelled at its current wait and unwinds before this
// returns; the caller drops whatever socket it used.

#include <chrono>
#include <exception>
#include <optional>
#include <tuple>

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace tw_proto::detail {

template <class T>
asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> op) {
  T value = co_await std::move(op);
  co_return std::optional<T>(std::move(value));
}

// The operation's value, or nullopt when `limit` passed first. A value that is ready in
// the same instant as the deadline wins.
template <class T>
asio::awaitable<std::optional<T>> within(std::chrono::steady_clock::duration limit, asio::awaitable<T> op) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  timer.expires_after(limit);
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(executor, as_optional<T>(std::move(op)), asio::experimental::deferred),
      timer.async_wait(asio::experimental::deferred));
  auto outcome = co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  const bool operation_first = std::get<0>(outcome)[0] == 0;
  std::exception_ptr failure = std::get<1>(outcome);
  std::optional<T> value = std::move(std::get<2>(outcome));
  // When the timer came first, whatever the cancelled operation returned or threw while
  // unwinding is dropped.
  if (!operation_first) co_return std::nullopt;
  if (failure) std::rethrow_exception(failure);
  co_return value;
}

}  // namespace tw_proto::detail
