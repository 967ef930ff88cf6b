// The unreachable clock: how long node connects have failed because the local path to the
// node is gone. Timeouts and refusals say nothing about the local path and leave it alone.
#include <cerrno>
#include <cctype>
#include <string_view>

#include "tw_engine/outbound.h"

namespace tw_engine {

namespace {

bool mentions(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t j = 0; j < needle.size() && same; ++j) {
      same = std::tolower(static_cast<unsigned char>(text[i + j])) == needle[j];
    }
    if (same) return true;
  }
  return false;
}

bool text_says_local_path(std::string_view text) {
  // The OS's own texts (both platforms' wording) and our "(os error N)" suffix.
  static constexpr std::string_view kTexts[] = {
      "network is unreachable", "network unreachable", "cannot assign requested address",
      "address not available", "requested address is not valid",
  };
  for (std::string_view t : kTexts) {
    if (mentions(text, t)) return true;
  }
  return mentions(text, "(os error " + std::to_string(ENETUNREACH) + ")") ||
         mentions(text, "(os error " + std::to_string(EADDRNOTAVAIL) + ")");
}

}  // namespace

namespace outbound {

bool is_local_path_error(const tw::Error& error) {
  const std::error_code kind = error.kind();
  if (kind == std::errc::network_unreachable || kind == std::errc::address_not_available) return true;
  if (text_says_local_path(error.root())) return true;
  for (const std::string& context : error.contexts()) {
    if (text_says_local_path(context)) return true;
  }
  return false;
}

}  // namespace outbound

Outbound::Outbound(tw_proto::ClientConfig config, std::shared_ptr<net::ProtectSocket> protect,
                   OutboundOptions options)
    : config_(std::move(config)), protect_(std::move(protect)), options_(options) {}

void Outbound::record_connect(const tw::Status& outcome, Clock::time_point now) {
  std::lock_guard lock(unreachable_mu_);
  if (outcome) {
    unreachable_since_.reset();
  } else if (outbound::is_local_path_error(outcome.error()) && !unreachable_since_) {
    unreachable_since_ = now;
  }
}

std::optional<Outbound::Clock::duration> Outbound::unreachable_for(Clock::time_point now) const {
  std::lock_guard lock(unreachable_mu_);
  if (!unreachable_since_) return std::nullopt;
  if (now < *unreachable_since_) return Clock::duration::zero();
  return now - *unreachable_since_;
}

}  // namespace tw_engine
