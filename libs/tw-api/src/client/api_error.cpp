#include "tw_api/client/api_error.h"

#include <fmt/format.h>

namespace tw_api::client {

std::string ApiError::display() const {
  switch (kind) {
    case Kind::Network: return fmt::format("network error: {}", text);
    case Kind::Http: return fmt::format("HTTP {}: {}", status, text);
    case Kind::BadResponse: return fmt::format("bad response: {}", text);
  }
  return text;
}

}  // namespace tw_api::client
