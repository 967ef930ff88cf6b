#pragma once
// Waits for the first of two awaitables, without priority, and loses nothing.
//
//   for (;;) {
//     auto cmd_op = commands.recv();
//     auto tick_op = tw::async::sleep_for(2s);
//     auto got = co_await tw::async::first_of(std::move(cmd_op), std::move(tick_op));
//     if (got.first) { /* a command (a Result: Errc::closed ends the loop) */ }
//     if (got.second) { /* the tick */ }
//   }
//
// The one that finishes first cancels the other. When the other had already finished as well,
// both results are returned, so a value taken from a queue is never dropped (asio's `||`
// drops it). A side that ends with an exception gives no value; when neither gives one, the
// exception of the first to finish is rethrown (the abort of the awaiting task among them).
// A void awaitable gives std::monostate. Run it in a task (on a strand), as with_timeout.

#include <exception>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace tw::async {

template <class T>
using value_or_monostate = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class A, class B>
struct FirstOf {
  std::optional<value_or_monostate<A>> first;
  std::optional<value_or_monostate<B>> second;
};

namespace detail {

template <class T>
asio::awaitable<std::optional<value_or_monostate<T>>> optional_of(asio::awaitable<T> a) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(a);
    co_return std::optional<std::monostate>(std::monostate{});
  } else {
    T value = co_await std::move(a);
    co_return std::optional<T>(std::move(value));
  }
}

}  // namespace detail

template <class A, class B>
asio::awaitable<FirstOf<A, B>> first_of(asio::awaitable<A> a, asio::awaitable<B> b) {
  auto executor = co_await asio::this_coro::executor;
  auto a_part = asio::co_spawn(executor, detail::optional_of<A>(std::move(a)),
                               asio::experimental::deferred);
  auto b_part = asio::co_spawn(executor, detail::optional_of<B>(std::move(b)),
                               asio::experimental::deferred);
  auto group = asio::experimental::make_parallel_group(std::move(a_part), std::move(b_part));
  auto outcome = co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  std::exception_ptr a_error = std::get<1>(outcome);
  std::exception_ptr b_error = std::get<3>(outcome);
  FirstOf<A, B> out;
  if (!a_error) out.first = std::move(*std::get<2>(outcome));
  if (!b_error) out.second = std::move(*std::get<4>(outcome));
  if (out.first || out.second) co_return out;
  std::rethrow_exception(std::get<0>(outcome)[0] == 0 ? a_error : b_error);
}

}  // namespace tw::async
