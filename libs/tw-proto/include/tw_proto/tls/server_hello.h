#pragma once
// Finding and reading the server's first flight record: pure functions on the bytes
// received so far.

#include <array>
#include <cstdint>
#include <expected>
#include <variant>

#include "tw_proto/bytes.h"
#include "tw_proto/crypto.h"
#include "tw_proto/errors.h"

namespace tw_proto::tls {

struct ServerHelloRecord {
  std::size_t offset;  // of the record header in the receive buffer
  std::size_t length;  // header included
};

// Not all of the record that may hold the ServerHello has arrived yet.
struct NeedMoreBytes {};

// Walks the records from the buffer's start: each must be a handshake record; the first
// whose body starts with a ServerHello is the one. A record of another type, or complete
// records without a ServerHello, give AuthFailed.
std::expected<std::variant<ServerHelloRecord, NeedMoreBytes>, TlsError> find_server_hello(ByteView buffer);

struct ServerHello {
  std::uint16_t suite;
  crypto::Key32 x25519_share;
};

// The random of a ServerHello that is a HelloRetryRequest: SHA-256("HelloRetryRequest").
inline constexpr std::array<std::uint8_t, 32> kHelloRetryRandom = {
    0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C, 0x02, 0x1E, 0x65, 0xB8, 0x91,
    0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB, 0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};

// `record` is the whole ServerHello record. Every field must lie inside both the record
// and the handshake message's own length; the key share must be X25519 with 32 bytes.
// A HelloRetryRequest fails with its own kind.
std::expected<ServerHello, TlsError> parse_server_hello(ByteView record);

}  // namespace tw_proto::tls
