#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>

#include "tw/base64.h"
#include "tw_api/client/text.h"
#include "tw_api/web_signin/web_signin.h"

namespace tw_api::web_signin {

namespace {
constexpr std::string_view VERIFIER_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
constexpr std::size_t VERIFIER_LENGTH = 64;
}  // namespace

std::string make_verifier() {
  static_assert(VERIFIER_ALPHABET.size() == 66);
  std::string out;
  out.reserve(VERIFIER_LENGTH);
  // Uniform draws from 0..65: bytes at or above the largest multiple of 66 are redrawn.
  constexpr unsigned LIMIT = 256 - 256 % VERIFIER_ALPHABET.size();
  std::array<unsigned char, 128> pool{};
  std::size_t used = pool.size();
  while (out.size() < VERIFIER_LENGTH) {
    if (used == pool.size()) {
      if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1) std::abort();
      used = 0;
    }
    const unsigned byte = pool[used++];
    if (byte < LIMIT) out += VERIFIER_ALPHABET[byte % VERIFIER_ALPHABET.size()];
  }
  return out;
}

std::string challenge_of(std::string_view verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return tw::base64::encode_url(digest);
}

PkcePair make_pkce_pair() {
  PkcePair pair;
  pair.verifier = make_verifier();
  pair.challenge = challenge_of(pair.verifier);
  return pair;
}

std::string signin_url(std::string_view origin, std::uint16_t port, std::string_view challenge) {
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  std::string url(origin);
  url += "/auth/desktop/?port=";
  url += std::to_string(port);
  url += "&challenge=";
  url += client::url_encode(challenge);
  return url;
}

}  // namespace tw_api::web_signin
