#pragma once
// Browser-like TLS 1.3 ClientHellos. Everything that varies between two hellos of one
// profile is drawn from a secret per-connection seed, so a hello is a fixed function of
// its inputs (the REALITY step builds it twice and relies on that).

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

// What the GREASE values, the Chrome shuffle, the GREASE ECH bytes, the Firefox P-256
// share and the profile behind Random are drawn from. The client random travels in the
// clear, so anything taken from it could be recomputed by an observer (telling the hello
// from a browser's, and making the P-256 private key public); the seed is drawn per
// connection from the system's random source, kept for both builds of that connection's
// hello, and never sent. Byte k of the seed plays the part of byte k of the random.
struct HelloSeed {
  std::array<std::uint8_t, 32> bytes{};

  static HelloSeed draw();
};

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

// The profile that Random resolves to: seed byte 0 modulo 5.
Fingerprint resolve(Fingerprint fingerprint, const HelloSeed& seed);
GreaseSet grease_set(const HelloSeed& seed);
// SHA-256(seed | label | k) for k = 0, 1, ... cut to n bytes.
Bytes derive_bytes(ByteView seed, std::string_view label, std::size_t n);
// Body of the GREASE encrypted_client_hello extension (Chrome120 and Firefox120 only).
Bytes ech_grease_extension(Fingerprint profile, const HelloSeed& seed);
// The Chrome per-connection permutation of everything but GREASE and padding.
void shuffle_extensions(std::vector<Extension>& extensions, const HelloSeed& seed);
// The cipher suites and extensions of a resolved profile, in order, before the shuffle.
std::vector<std::uint16_t> cipher_suites(Fingerprint profile, const GreaseSet& grease);
std::vector<Extension> extensions(Fingerprint profile, const HelloSeed& seed, const GreaseSet& grease,
                                  std::string_view server_name, ByteView x25519_public,
                                  const std::vector<std::string>& alpn);
// The handshake message around the parts. `pad` adds the padding extension as BoringSSL
// does: to 512 bytes when the message would be 256 to 507 bytes long, and with a one-byte
// body when it would be 508 to 511.
Bytes assemble(const ClientRandom& random, ByteView session_id, const std::vector<std::uint16_t>& suites,
               std::vector<Extension> extensions, bool pad);

}  // namespace client_hello

// The ClientHello handshake message (4-byte header included). `alpn` absent means
// "h2", "http/1.1".
Bytes build_client_hello(Fingerprint fingerprint, const ClientRandom& random, const HelloSeed& seed,
                         ByteView session_id, std::string_view server_name, ByteView x25519_public,
                         const std::optional<std::vector<std::string>>& alpn = std::nullopt);

// 0x16, 0x03 0x01, u16 length, message.
Bytes wrap_handshake_record(ByteView handshake_message);

}  // namespace tw_proto::tls
