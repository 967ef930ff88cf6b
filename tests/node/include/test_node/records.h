#pragma once
// TLS 1.3 record protection and the splitting of a byte stream into records.

#include "test_node/crypto.h"

namespace test_node {

inline constexpr std::uint8_t kChangeCipherSpec = 20;
inline constexpr std::uint8_t kAlert = 21;
inline constexpr std::uint8_t kHandshake = 22;
inline constexpr std::uint8_t kApplicationData = 23;
inline constexpr std::size_t kMaxRecordBody = 16384 + 256;

// One direction's protection state: key, iv and the sequence number of the next record.
struct RecordKeys {
  Bytes key;
  Bytes iv;
  std::uint64_t seq = 0;
};

Bytes record_nonce(ByteView iv, std::uint64_t seq);
// A protected record: inner plaintext is content, type and `padding` zero bytes.
std::optional<Bytes> seal_record(RecordKeys& keys, std::uint8_t type, ByteView content,
                                 std::size_t padding = 0);

struct Opened {
  std::uint8_t type = 0;
  Bytes content;
};
// Opens one protected record given its 5-byte header and body; advances the sequence
// number only on success.
std::optional<Opened> open_record(RecordKeys& keys, ByteView header, ByteView body);

Bytes plain_record(std::uint8_t type, ByteView content, std::uint16_t version = 0x0303);

struct RecordView {
  std::uint8_t type = 0;
  ByteView header;  // 5 bytes
  ByteView body;
};
enum class Split { Whole, NeedMore, Bad };
// Looks at the record at the front of `data`: whole, incomplete, or impossible
// (a body longer than TLS allows).
Split front_record(ByteView data, RecordView& out);

}  // namespace test_node
