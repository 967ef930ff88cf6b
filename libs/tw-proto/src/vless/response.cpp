#include "tw_proto/vless/response.h"

namespace tw_proto::vless {

Bytes ResponseStrip::feed(Bytes&& chunk) {
  if (done_) return std::move(chunk);

  Bytes joined = std::move(pending_);
  pending_.clear();
  if (joined.empty()) {
    joined = std::move(chunk);
  } else {
    append(joined, chunk);
  }
  if (joined.empty()) return {};
  if (joined[0] != 0) {
    done_ = true;
    return joined;
  }
  if (joined.size() < 2 || joined.size() < 2 + static_cast<std::size_t>(joined[1])) {
    pending_ = std::move(joined);
    return {};
  }
  done_ = true;
  joined.erase(joined.begin(), joined.begin() + 2 + joined[1]);
  return joined;
}

}  // namespace tw_proto::vless
