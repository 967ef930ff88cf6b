#include "tw_net/net_error.h"

#include <charconv>

#include <fmt/format.h>

namespace tw_net {
namespace {

// The error code's value is the kind.
class NetErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tw_net.net_error"; }
  std::string message(int value) const override {
    return NetError{static_cast<NetErrorKind>(value)}.display();
  }
};

}  // namespace

const std::error_category& net_error_category() {
  static const NetErrorCategory category;
  return category;
}

std::string NetError::display() const {
  switch (kind) {
    case NetErrorKind::Unsupported: return "not supported on this platform yet";
    case NetErrorKind::ProbeFailed: return "node probe failed (no route was changed)";
    case NetErrorKind::Busy: return "another Tarnwell helper holds the network state";
    case NetErrorKind::OtherVpn: return fmt::format("other-vpn:{}", if_index);
  }
  return "?";
}

std::string NetError::debug() const {
  switch (kind) {
    case NetErrorKind::Unsupported: return "Unsupported";
    case NetErrorKind::ProbeFailed: return "ProbeFailed";
    case NetErrorKind::Busy: return "Busy";
    case NetErrorKind::OtherVpn: return fmt::format("OtherVpn({})", if_index);
  }
  return "?";
}

tw::Error NetError::to_error() const {
  // The display text carries the interface index; `from` reads it back from there.
  return tw::Error(display(), std::error_code(static_cast<int>(kind), net_error_category()));
}

std::optional<NetError> NetError::from(const tw::Error& error) {
  if (error.kind().category() != net_error_category()) return std::nullopt;
  NetError result{static_cast<NetErrorKind>(error.kind().value())};
  if (result.kind == NetErrorKind::OtherVpn) {
    const std::string& text = error.root();
    const char* digits = text.data() + text.find(':') + 1;
    std::from_chars(digits, text.data() + text.size(), result.if_index);
  }
  return result;
}

}  // namespace tw_net
