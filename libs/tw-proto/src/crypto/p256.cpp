#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "evp.h"
#include "tw_proto/crypto.h"

namespace tw_proto::crypto {

std::array<std::uint8_t, 65> p256_share(ByteView seed) {
  Bytes input(seed.begin(), seed.end());
  append(input, as_bytes("p256-fingerprint"));
  const Bytes digest = hash(HashKind::Sha256, input);

  // The group with its generator tables is built once; it is only read afterwards.
  static const EC_GROUP* const group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  BN_CTX* bn_ctx = BN_CTX_new();
  BIGNUM* d = BN_bin2bn(digest.data(), static_cast<int>(digest.size()), nullptr);
  EC_POINT* point = group ? EC_POINT_new(group) : nullptr;
  if (!group || !bn_ctx || !d || !point) evp::fatal();

  // One subtraction reduces any 256-bit value below the group order.
  const BIGNUM* order = EC_GROUP_get0_order(group);
  if (BN_cmp(d, order) >= 0) evp::check(BN_sub(d, d, order));
  if (BN_is_zero(d)) evp::check(BN_one(d));

  evp::check(EC_POINT_mul(group, point, d, nullptr, nullptr, bn_ctx));
  std::array<std::uint8_t, 65> out{};
  if (EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), bn_ctx) !=
      out.size())
    evp::fatal();

  EC_POINT_free(point);
  BN_clear_free(d);
  BN_CTX_free(bn_ctx);
  return out;
}

}  // namespace tw_proto::crypto
