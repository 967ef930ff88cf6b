#pragma once
// Asio's error codes as tw errors: a system error keeps the OS's text and number.

#include <asio/error_code.hpp>

#include "tw/error.h"

namespace tarnwell::helper::transport::detail {

inline tw::Error io_error(const asio::error_code& ec) {
  if (ec.category() == asio::system_category()) return tw::Error::from_os(ec.value());
  return tw::Error(ec.message(), ec);
}

}  // namespace tarnwell::helper::transport::detail
