#pragma once
// Sealing and opening one TLS 1.3 record (RFC 8446 section 5). Pure functions on bytes.

#include <cstdint>
#include <expected>

#include "tw_proto/bytes.h"
#include "tw_proto/crypto.h"
#include "tw_proto/errors.h"

namespace tw_proto::tls {

enum ContentType : std::uint8_t {
  kChangeCipherSpec = 20,
  kAlert = 21,
  kHandshake = 22,
  kApplicationData = 23,
};

inline constexpr std::size_t kRecordHeaderLen = 5;
// Content bytes per record this client writes.
inline constexpr std::size_t kMaxRecordContent = 16384;

struct OpenedRecord {
  Bytes content;
  std::uint8_t content_type;
};

// Header 23 03 03 len, then the AEAD of content | content_type.
std::expected<Bytes, RecordError> seal_record(ByteView content, std::uint8_t content_type, const crypto::Aead& aead,
                                              const crypto::Nonce& iv, std::uint64_t sequence);
// The same, appended to `out`.
std::expected<void, RecordError> seal_record_into(Bytes& out, ByteView content, std::uint8_t content_type,
                                                  const crypto::Aead& aead, const crypto::Nonce& iv,
                                                  std::uint64_t sequence);
// `body` is the record without its 5-byte `header`; padding zeros after the type are dropped.
std::expected<OpenedRecord, RecordError> open_record(ByteView body, const crypto::Aead& aead, const crypto::Nonce& iv,
                                                     std::uint64_t sequence, ByteView header);

// Length of the whole record at the start of `bytes` (header included), or 0 when the
// header or the body is not complete yet.
std::size_t whole_record_length(ByteView bytes);

}  // namespace tw_proto::tls
