#pragma once
// Asio's error codes as tw errors: a system error keeps the OS's text and number.

#include <asio/error.hpp>
#include <asio/error_code.hpp>

#include "tw/error.h"

namespace tarnwell::helper::transport::detail {

// The peer has ended the stream. A Windows pipe whose other end closed reports a broken
// pipe on read (109, ERROR_BROKEN_PIPE), where a socket reports the end.
inline bool end_of_stream(const asio::error_code& ec) {
#ifdef _WIN32
  if (ec.category() == asio::system_category() && ec.value() == 109) return true;
#endif
  return ec == asio::error::eof;
}

inline tw::Error io_error(const asio::error_code& ec) {
  if (ec.category() == asio::system_category()) return tw::Error::from_os(ec.value());
  return tw::Error(ec.message(), ec);
}

}  // namespace tarnwell::helper::transport::detail
