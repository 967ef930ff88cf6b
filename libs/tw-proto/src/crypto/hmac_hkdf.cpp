#include <openssl/evp.h>

#include <cstring>

#include "evp.h"
#include "tw_proto/crypto.h"

namespace tw_proto::crypto {
namespace {

const EVP_MD* md_of(HashKind kind) { return kind == HashKind::Sha384 ? evp::sha384() : evp::sha256(); }

struct MdCtx {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~MdCtx() { EVP_MD_CTX_free(ctx); }
};

// RFC 2104 over any digest: keys longer than a block are hashed first, shorter ones are
// zero-padded; the inner and outer pads are the key XOR 0x36 and XOR 0x5c.
void hmac_with(const EVP_MD* md, std::size_t block, ByteView key, ByteView message, std::uint8_t* out) {
  std::uint8_t padded[128] = {};
  unsigned int length = 0;
  if (key.size() > block) {
    evp::check(EVP_Digest(key.data(), key.size(), padded, &length, md, nullptr));
  } else if (!key.empty()) {
    std::memcpy(padded, key.data(), key.size());
  }
  std::uint8_t pad[128];
  for (std::size_t i = 0; i < block; ++i) pad[i] = padded[i] ^ 0x36;

  MdCtx md_ctx;
  std::uint8_t inner[EVP_MAX_MD_SIZE];
  evp::check(EVP_DigestInit_ex(md_ctx.ctx, md, nullptr));
  evp::check(EVP_DigestUpdate(md_ctx.ctx, pad, block));
  if (!message.empty()) evp::check(EVP_DigestUpdate(md_ctx.ctx, message.data(), message.size()));
  evp::check(EVP_DigestFinal_ex(md_ctx.ctx, inner, &length));

  for (std::size_t i = 0; i < block; ++i) pad[i] ^= 0x6a;  // 0x36 ^ 0x6a = 0x5c
  evp::check(EVP_DigestInit_ex(md_ctx.ctx, md, nullptr));
  evp::check(EVP_DigestUpdate(md_ctx.ctx, pad, block));
  evp::check(EVP_DigestUpdate(md_ctx.ctx, inner, length));
  evp::check(EVP_DigestFinal_ex(md_ctx.ctx, out, &length));
}

}  // namespace

std::size_t hash_len(HashKind kind) { return kind == HashKind::Sha384 ? 48 : 32; }

Bytes hmac(HashKind kind, ByteView key, ByteView message) {
  Bytes out(hash_len(kind));
  hmac_with(md_of(kind), kind == HashKind::Sha384 ? 128 : 64, key, message, out.data());
  return out;
}

std::array<std::uint8_t, 64> hmac_sha512(ByteView key, ByteView message) {
  std::array<std::uint8_t, 64> out;
  hmac_with(evp::sha512(), 128, key, message, out.data());
  return out;
}

Bytes hash(HashKind kind, ByteView bytes) {
  Bytes out(hash_len(kind));
  unsigned int length = 0;
  evp::check(EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, md_of(kind), nullptr));
  return out;
}

Bytes hkdf_extract(HashKind kind, std::optional<ByteView> salt, ByteView ikm) {
  if (!salt) {
    const Bytes zeros(hash_len(kind), 0);
    return hmac(kind, zeros, ikm);
  }
  return hmac(kind, *salt, ikm);
}

Bytes hkdf_expand(HashKind kind, ByteView prk, ByteView info, std::size_t length) {
  Bytes out;
  out.reserve(length + hash_len(kind));
  Bytes block;
  Bytes input;
  for (unsigned counter = 1; out.size() < length; ++counter) {
    input.assign(block.begin(), block.end());
    append(input, info);
    input.push_back(static_cast<std::uint8_t>(counter));
    block = hmac(kind, prk, input);
    append(out, block);
  }
  out.resize(length);
  return out;
}

Bytes hkdf_label(std::string_view label, ByteView context, std::size_t length) {
  Bytes info;
  info.reserve(4 + 6 + label.size() + context.size());
  put_u16(info, static_cast<unsigned>(length));
  put_u8(info, static_cast<unsigned>(6 + label.size()));
  append(info, as_bytes("tls13 "));
  append(info, as_bytes(label));
  put_u8(info, static_cast<unsigned>(context.size()));
  append(info, context);
  return info;
}

Bytes hkdf_expand_label(HashKind kind, ByteView secret, std::string_view label, ByteView context,
                        std::size_t length) {
  return hkdf_expand(kind, secret, hkdf_label(label, context, length), length);
}

}  // namespace tw_proto::crypto
