// The first byte picks the parser; the rest is its input.

#include <cstddef>
#include <cstdint>

#include "test_node/client_hello.h"
#include "test_node/mux_frames.h"
#include "test_node/reality_auth.h"
#include "test_node/vision.h"
#include "test_node/vless_request.h"

using namespace test_node;

namespace {

const AuthConfig& auth_config() {
  static const AuthConfig cfg = [] {
    AuthConfig c;
    c.private_key.fill(0x42);
    c.short_ids = {{}, {0x01, 0x02}};
    return c;
  }();
  return cfg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  ByteView input(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      auto p = parse_client_hello_record(input);
      if (p.hello) (void)authenticate(*p.hello, auth_config(), 0x65000000);
      break;
    }
    case 1: {
      auto p = parse_vless_request(input);
      if (p.request && p.request->header_len > input.size()) __builtin_trap();
      break;
    }
    case 2: {
      MuxDecoder d;
      // Feed in two pieces so that partial frames are carried over.
      std::size_t half = input.size() / 2;
      d.feed(input.subspan(0, half));
      d.feed(input.subspan(half));
      break;
    }
    case 3: {
      VisionServer v(Bytes(16, 0), true);
      Bytes out;
      std::size_t half = input.size() / 2;
      if (v.decode_uplink(input.subspan(0, half), out)) v.decode_uplink(input.subspan(half), out);
      (void)v.encode_downlink(input);
      break;
    }
  }
  return 0;
}
