#pragma once
// Browser-like TLS 1.3 ClientHellos. Everything that varies between two hellos of one
// profile is drawn from the 32-byte client random, so a hello is a fixed function of its
// inputs (the REALITY step builds it twice and relies on that).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tw_proto/bytes.h"

namespace tw_proto::tls {

struct Fingerprint {
  enum Value : std::uint8_t { Chrome120 = 0, Firefox120 = 1, Safari16 = 2, Ios14 = 3, Edge106 = 4, Random = 5 };

  constexpr Fingerprint(Value v = Chrome120) : value(v) {}
  constexpr operator Value() const { return value; }
  // Never fails: unknown names give Chrome120.
  static Fingerprint from_name(std::string_view name);

  Value value;
};

using ClientRandom = std::array<std::uint8_t, 32>;

inline constexpr std::array<std::uint16_t, 16> GREASE_VALUES = {
    0x0A0A, 0x1A1A, 0x2A2A, 0x3A3A, 0x4A4A, 0x5A5A, 0x6A6A, 0x7A7A,
    0x8A8A, 0x9A9A, 0xAAAA, 0xBABA, 0xCACA, 0xDADA, 0xEAEA, 0xFAFA,
};
constexpr bool is_grease(std::uint16_t value) { return (value & 0x0F0F) == 0x0A0A; }

struct GreaseSet {
  std::uint16_t cipher;
  std::uint16_t first_extension;
  std::uint16_t group;
  std::uint16_t version;
  std::uint16_t last_extension;
};

namespace client_hello {

struct Extension {
  std::uint16_t type;
  Bytes body;
};

// The profile that Random resolves to: client random byte 0 modulo 5.
Fingerprint resolve(Fingerprint fingerprint, const ClientRandom& random);
GreaseSet grease_set(const ClientRandom& random);
// SHA-256(seed | label | k) for k = 0, 1, ... cut to n bytes.
Bytes derive_bytes(ByteView seed, std::string_view label, std::size_t n);
// Body of the GREASE encrypted_client_hello extension (Chrome120 and Firefox120 only).
Bytes ech_grease_extension(Fingerprint profile, const ClientRandom& random);
// The Chrome per-connection permutation of everything but GREASE and padding.
void shuffle_extensions(std::vector<Extension>& extensions, const ClientRandom& random);
// The cipher suites and extensions of a resolved profile, in order, before the shuffle.
std::vector<std::uint16_t> cipher_suites(Fingerprint profile, const GreaseSet& grease);
std::vector<Extension> extensions(Fingerprint profile, const ClientRandom& random, const GreaseSet& grease,
                                  std::string_view server_name, ByteView x25519_public,
                                  const std::vector<std::string>& alpn);
// The handshake message around the parts; `pad` adds the padding extension when the
// message would be 256 to 508 bytes long.
Bytes assemble(const ClientRandom& random, ByteView session_id, const std::vector<std::uint16_t>& suites,
               std::vector<Extension> extensions, bool pad);

}  // namespace client_hello

// The ClientHello handshake message (4-byte header included). `alpn` absent means
// "h2", "http/1.1".
Bytes build_client_hello(Fingerprint fingerprint, const ClientRandom& random, ByteView session_id,
                         std::string_view server_name, ByteView x25519_public,
                         const std::optional<std::vector<std::string>>& alpn = std::nullopt);

// 0x16, 0x03 0x01, u16 length, message.
Bytes wrap_handshake_record(ByteView handshake_message);

}  // namespace tw_proto::tls
