#include <openssl/rand.h>

#include "evp.h"
#include "tw_proto/crypto.h"

namespace tw_proto::crypto {

void random_bytes(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  evp::check(RAND_bytes(out.data(), static_cast<int>(out.size())));
}

Nonce record_nonce(const Nonce& iv, std::uint64_t sequence) {
  Nonce out = iv;
  for (int i = 0; i < 8; ++i) out[11 - i] ^= static_cast<std::uint8_t>(sequence >> (8 * i));
  return out;
}

}  // namespace tw_proto::crypto
