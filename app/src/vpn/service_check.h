#pragma once
// One handshake with the installed service: connect to its pipe, read its first line and
// tell whether it can be used, must be installed or upgraded, or is held by someone else.

#include <chrono>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "helper/transport/connect.h"
#include "vpn/helper_vpn.h"
#include "version.h"

namespace tarnwell::vpn {

inline constexpr std::uint32_t kProtocolVersion = 1;
inline constexpr std::string_view kAppVersion = tarnwell::kVersion;

struct ServiceCheck {
  enum class Kind { Ready, NeedsInstall, Busy, Unavailable };
  Kind kind = Kind::Unavailable;
  std::optional<PreparedLink> link;  // Ready: the pipe, named "service"
  std::string text;                  // Busy: the refusal's text

  static ServiceCheck needs_install() { return {Kind::NeedsInstall, std::nullopt, {}}; }
  static ServiceCheck busy(std::string text) { return {Kind::Busy, std::nullopt, std::move(text)}; }
  static ServiceCheck unavailable() { return {Kind::Unavailable, std::nullopt, {}}; }
};

struct HandshakeOptions {
  std::string address;  // the service's pipe when empty
  helper::transport::ConnectOptions connect;
  std::chrono::milliseconds connect_limit{2000};
  std::chrono::milliseconds first_line_limit{3000};
};

// Never fails otherwise: every problem is one of the four outcomes. Anything but Ready
// closes the connection before returning.
asio::awaitable<ServiceCheck> service_handshake(HandshakeOptions options = {});

}  // namespace tarnwell::vpn
