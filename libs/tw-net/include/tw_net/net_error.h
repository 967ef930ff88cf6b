#pragma once
// The failure kinds of network setup that callers tell apart.

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "tw/error.h"

namespace tw_net {

enum class NetErrorKind { Unsupported = 0, ProbeFailed = 1, Busy = 2, OtherVpn = 3 };

struct NetError {
  NetErrorKind kind;
  std::uint32_t if_index = 0;  // OtherVpn only

  static NetError unsupported() { return {NetErrorKind::Unsupported}; }
  static NetError probe_failed() { return {NetErrorKind::ProbeFailed}; }
  static NetError busy() { return {NetErrorKind::Busy}; }
  static NetError other_vpn(std::uint32_t index) { return {NetErrorKind::OtherVpn, index}; }

  // "another Tarnwell helper holds the network state", "other-vpn:17", ...
  std::string display() const;
  // The kind's name: "Busy", "OtherVpn(17)".
  std::string debug() const;

  // As a root cause inside an error chain; `from` gives it back.
  tw::Error to_error() const;
  static std::optional<NetError> from(const tw::Error& error);

  bool operator==(const NetError&) const = default;
};

const std::error_category& net_error_category();

}  // namespace tw_net
