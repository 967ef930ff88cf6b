#include <openssl/crypto.h>

#include <algorithm>

#include "tw_proto/reality.h"

namespace tw_proto::reality {

bool verify_certificate(ByteView body, const std::array<std::uint8_t, 32>& auth_key) {
  if (body.empty()) return false;
  const std::size_t m = body[0];
  if (body.size() < m + 7) return false;
  const std::size_t length = get_u24(body, m + 4);
  if (length < 67 || m + 7 + length > body.size()) return false;
  const ByteView cert = body.subspan(m + 7, length);

  static constexpr std::uint8_t kEd25519Key[] = {0x06, 0x03, 0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};
  const auto found = std::search(cert.begin(), cert.end(), std::begin(kEd25519Key), std::end(kEd25519Key));
  if (found == cert.end()) return false;
  const std::size_t at = static_cast<std::size_t>(found - cert.begin());
  if (at + 40 > length) return false;
  const ByteView ed25519_key = cert.subspan(at + 8, 32);

  if (cert[length - 67] != 0x03 || cert[length - 66] != 0x41 || cert[length - 65] != 0x00) return false;
  const ByteView signature = cert.last(64);
  const auto expected = crypto::hmac_sha512(auth_key, ed25519_key);
  return CRYPTO_memcmp(expected.data(), signature.data(), 64) == 0;
}

}  // namespace tw_proto::reality
