#include <algorithm>
#include <array>

#include "tw_proto/vless/vision.h"

namespace tw_proto::vless {
namespace {

// supported_versions with the single version TLS 1.3, as a server names it.
constexpr std::array<std::uint8_t, 6> kTls13SupportedVersions = {0x00, 0x2B, 0x00, 0x02, 0x03, 0x04};

bool is_tls13_suite(std::uint16_t suite) { return suite >= 0x1301 && suite <= 0x1304; }

}  // namespace

void vision_filter_tls(ByteView chunk, VisionState& state) {
  --state.filter_budget;
  if (chunk.size() < 6) return;

  if (chunk[0] == 22) {
    if (chunk[1] == 3 && chunk[2] == 3 && chunk[5] == 2) {
      const std::size_t record_length = get_u16(chunk, 3);
      state.server_hello_left = static_cast<std::int64_t>(record_length) + 5;
      state.inner_tls12 = true;
      state.inner_tls = true;
      if (chunk.size() >= 79 && record_length >= 74) {
        const std::size_t session_id_length = chunk[43];
        if (chunk.size() > 46 + session_id_length) {
          state.inner_cipher_suite = static_cast<std::uint16_t>(get_u16(chunk, 44 + session_id_length));
        }
      }
    } else if (chunk[1] == 3 && chunk[5] == 1) {
      state.inner_tls = true;
    }
  }

  if (state.server_hello_left > 0) {
    const std::size_t searched =
        static_cast<std::size_t>(std::min<std::int64_t>(state.server_hello_left, chunk.size()));
    const ByteView window = chunk.first(searched);
    const bool found = std::search(window.begin(), window.end(), kTls13SupportedVersions.begin(),
                                   kTls13SupportedVersions.end()) != window.end();
    state.server_hello_left -= static_cast<std::int64_t>(chunk.size());
    if (found) {
      if (is_tls13_suite(state.inner_cipher_suite)) state.direct_allowed = true;
      state.filter_budget = 0;
    } else if (state.server_hello_left <= 0) {
      state.filter_budget = 0;
    }
  }
}

}  // namespace tw_proto::vless
