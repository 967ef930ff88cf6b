#pragma once
// The reader's error: a message and, when the fault was found in the text itself, the
// line and column where it was found. Converts implicitly to tw::Error so that TW_TRY
// and tw::Result work across the library boundary.

#include <cstddef>
#include <string>
#include <system_error>

#include "tw/error.h"

namespace tw::json {

enum class errc { invalid_json = 1 };
const std::error_category& error_category();
inline std::error_code make_error_code(errc e) { return {static_cast<int>(e), error_category()}; }

struct ReadError {
  std::string message;
  std::size_t line = 0;  // 0: no position
  std::size_t column = 0;

  bool has_position() const { return line != 0; }
  // "{message} at line {line} column {column}", or the message alone without a position.
  std::string text() const;
  operator tw::Error() const;  // NOLINT: implicit on purpose, see above

  bool operator==(const ReadError&) const = default;
};

}  // namespace tw::json

template <>
struct std::is_error_code_enum<tw::json::errc> : std::true_type {};
