/*
 * Turns a failed send into an ApiError that also says whether the request can have left. The
 * transport marks its error with request_unsent(), from_transport looks for that mark, and the
 * failover loop needs it before it repeats a POST at another host.
 */
#include "tw_api/client/api_error.h"

#include <fmt/format.h>

namespace tw_api::client {

namespace {

class TransportCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tw_api transport"; }
  std::string message(int) const override { return "the request was not sent"; }
};

}  // namespace

std::error_code request_unsent() {
  // Error codes compare their categories by address, so every caller must get this one object.
  static const TransportCategory category;
  return {1, category};
}

ApiError ApiError::from_transport(const tw::Error& error) {
  ApiError out = network(error.report());
  out.unsent = error.kind() == request_unsent();
  return out;
}

std::string ApiError::display() const {
  switch (kind) {
    case Kind::Network: return fmt::format("network error: {}", text);
    case Kind::Http: return fmt::format("HTTP {}: {}", status, text);
    case Kind::BadResponse: return fmt::format("bad response: {}", text);
  }
  return text;
}

}  // namespace tw_api::client
