#pragma once
// Waiting for the elevated helper to connect back: accept loopback peers until one says
// hello with our token, while watching whether the helper process ended first.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "platform/elevated_launch.h"
#include "tw/error.h"
#include "vpn/helper_vpn.h"

namespace tarnwell::vpn {

struct HelperWaitOptions {
  std::chrono::milliseconds total{180'000};
  std::chrono::milliseconds first_line{5'000};
  std::chrono::milliseconds poll{300};
};

struct HelperWait {
  enum class Kind { Connected, Error, Exited, TimedOut };
  Kind kind = Kind::TimedOut;
  std::optional<PreparedLink> link;       // Connected, named "helper"
  std::optional<tw::Error> error;         // Error
  std::optional<std::int32_t> exit_code;  // Exited; none when the code could not be read

  // The answer's text for every end but Connected.
  std::string text() const;
};

asio::awaitable<HelperWait> accept_helper(asio::ip::tcp::acceptor& listener, std::string token,
                                          platform::ChildProcess& helper, HelperWaitOptions options = {});

}  // namespace tarnwell::vpn
