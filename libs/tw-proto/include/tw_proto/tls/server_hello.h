#pragma once
// Finding and reading the server's first flight record: pure functions on the bytes
// received so far.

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

// `record` is the whole ServerHello record. Every field must lie inside both the record
// and the handshake message's own length; the key share must be X25519 with 32 bytes.
std::expected<ServerHello, TlsError> parse_server_hello(ByteView record);

}  // namespace tw_proto::tls
