#pragma once
// Error kinds of the async toolkit. Every failure the toolkit reports is a tw::Error whose
// kind() is one of these, so callers match with `error.kind() == tw::async::Errc::closed`.

#include <string>
#include <system_error>

#include "tw/error.h"

namespace tw::async {

enum class Errc {
  timeout = 1,  // with_timeout ran out
  closed,       // the other side of a channel is gone, or the primitive was closed
  aborted,      // the task was aborted before it finished
  full,         // try_send on a full bounded queue, try_acquire without enough units
  lagged,       // a broadcast receiver fell behind; the text says how many values it missed
  panicked,     // a task or blocking job ended with an exception
  shut_down,    // the runtime no longer accepts work
  empty,        // try_recv found nothing (the channel is still open)
};

const std::error_category& error_category() noexcept;

inline std::error_code make_error_code(Errc e) noexcept {
  return {static_cast<int>(e), error_category()};
}

// An error of kind `e` whose text is `text`, or the kind's own text when `text` is empty.
Error make_error(Errc e, std::string text = {});

}  // namespace tw::async

template <>
struct std::is_error_code_enum<tw::async::Errc> : std::true_type {};
