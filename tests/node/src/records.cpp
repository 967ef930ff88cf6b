#include "test_node/records.h"

namespace test_node {

Bytes record_nonce(ByteView iv, std::uint64_t seq) {
  Bytes nonce(iv.begin(), iv.end());
  for (int i = 0; i < 8; ++i) nonce[11 - i] ^= static_cast<std::uint8_t>(seq >> (8 * i));
  return nonce;
}

std::optional<Bytes> seal_record(RecordKeys& keys, std::uint8_t type, ByteView content,
                                 std::size_t padding) {
  Bytes inner(content.begin(), content.end());
  inner.push_back(type);
  inner.resize(inner.size() + padding, 0);
  Bytes record;
  put_u8(record, kApplicationData);
  put_u16(record, 0x0303);
  put_u16(record, static_cast<unsigned>(inner.size() + 16));
  auto sealed = aes_gcm_seal(keys.key, record_nonce(keys.iv, keys.seq), record, inner);
  if (!sealed) return std::nullopt;
  ++keys.seq;
  put_bytes(record, *sealed);
  return record;
}

std::optional<Opened> open_record(RecordKeys& keys, ByteView header, ByteView body) {
  auto plain = aes_gcm_open(keys.key, record_nonce(keys.iv, keys.seq), header, body);
  if (!plain) return std::nullopt;
  std::size_t end = plain->size();
  while (end > 0 && (*plain)[end - 1] == 0) --end;
  if (end == 0) return std::nullopt;
  ++keys.seq;
  Opened out;
  out.type = (*plain)[end - 1];
  plain->resize(end - 1);
  out.content = std::move(*plain);
  return out;
}

Bytes plain_record(std::uint8_t type, ByteView content, std::uint16_t version) {
  Bytes record;
  put_u8(record, type);
  put_u16(record, version);
  put_u16(record, static_cast<unsigned>(content.size()));
  put_bytes(record, content);
  return record;
}

Split front_record(ByteView data, RecordView& out) {
  if (data.size() < 5) return Split::NeedMore;
  std::size_t len = get_u16(data, 3);
  if (len > kMaxRecordBody) return Split::Bad;
  if (data.size() < 5 + len) return Split::NeedMore;
  out.type = data[0];
  out.header = data.subspan(0, 5);
  out.body = data.subspan(5, len);
  return Split::Whole;
}

}  // namespace test_node
