#pragma once
// tw::Result<T> is std::expected<T, tw::Error>; tw::Status is Result<void>.

#include <expected>
#include <string>
#include <utility>

#include "tw/error.h"

namespace tw {

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string text, std::error_code kind = {}) {
  return std::unexpected<Error>(Error(std::move(text), kind));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// Adds a context text to the error of a failed result; a success passes through.
template <class T>
Result<T> with_context(Result<T> result, std::string text) {
  if (!result) result.error().context(std::move(text));
  return result;
}

}  // namespace tw

// TW_TRY(expr): evaluates a Result; on failure returns its error from the enclosing
// function (not usable inside coroutines), on success yields the value.
#define TW_TRY(...)                                                              \
  __extension__({                                                                             \
    auto&& tw_try_result_ = (__VA_ARGS__);                                       \
    if (!tw_try_result_) return std::unexpected(std::move(tw_try_result_).error()); \
    std::move(tw_try_result_).value();                                           \
  })

// TW_TRY_CTX(expr, context): as TW_TRY, adding a context text to the error.
#define TW_TRY_CTX(expr, ...)                                                    \
  __extension__({                                                                             \
    auto&& tw_try_result_ = (expr);                                              \
    if (!tw_try_result_)                                                         \
      return std::unexpected(std::move(tw_try_result_).error().context(__VA_ARGS__)); \
    std::move(tw_try_result_).value();                                           \
  })
