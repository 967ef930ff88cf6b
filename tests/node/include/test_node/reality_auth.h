#pragma once
// The node's side of REALITY: opening the sealed session id of a ClientHello.

#include <chrono>

#include "test_node/client_hello.h"
#include "test_node/crypto.h"

namespace test_node {

inline constexpr std::uint8_t kRealityVersion[4] = {0x1A, 0x01, 0x12, 0x00};

struct AuthConfig {
  Key32 private_key{};
  std::vector<Bytes> short_ids;          // each 0 to 8 bytes
  std::vector<std::string> server_names;  // empty: any name
  std::chrono::seconds max_time_diff{120};  // 0: the time is not checked
};

enum class AuthFailure {
  None,
  NoTls13,
  NoX25519Share,
  BadSessionIdLength,
  BadPeerKey,
  SealOpen,
  Version,
  Time,
  ShortId,
  ServerName,
};
const char* auth_failure_text(AuthFailure f);

struct AuthOutcome {
  AuthFailure failure = AuthFailure::None;
  Key32 auth_key{};
  std::uint32_t client_time = 0;
  Bytes short_id;  // 8 bytes as sent
  bool ok() const { return failure == AuthFailure::None; }
};

// The auth key for a client random and a shared X25519 secret.
Key32 reality_auth_key(ByteView client_random, ByteView shared);
// The associated data of the seal: the hello message with its session id zeroed.
Bytes hello_with_zero_session_id(const ClientHelloInfo& hello);

AuthOutcome authenticate(const ClientHelloInfo& hello, const AuthConfig& config,
                         std::uint32_t now_unix);

}  // namespace test_node
