#include "tw_proto/tls/record.h"

namespace tw_proto::tls {

std::expected<void, RecordError> seal_record_into(Bytes& out, ByteView content, std::uint8_t content_type,
                                                  const crypto::Aead& aead, const crypto::Nonce& iv,
                                                  std::uint64_t sequence) {
  const std::size_t length = content.size() + 1 + crypto::kTagLen;
  if (length > 0xFFFF) return std::unexpected(RecordError{RecordError::Kind::SealFailed});
  const std::size_t start = out.size();
  put_u8(out, kApplicationData);
  put_u16(out, 0x0303);
  put_u16(out, static_cast<unsigned>(length));
  const std::uint8_t header[kRecordHeaderLen] = {out[start], out[start + 1], out[start + 2], out[start + 3],
                                                 out[start + 4]};
  // The inner plaintext is content | type; copy once into a scratch buffer.
  Bytes inner;
  inner.reserve(content.size() + 1);
  append(inner, content);
  inner.push_back(content_type);
  auto sealed = aead.seal_into(out, crypto::record_nonce(iv, sequence), header, inner);
  if (!sealed) {
    out.resize(start);
    return std::unexpected(RecordError{RecordError::Kind::SealFailed});
  }
  return {};
}

std::expected<Bytes, RecordError> seal_record(ByteView content, std::uint8_t content_type, const crypto::Aead& aead,
                                              const crypto::Nonce& iv, std::uint64_t sequence) {
  Bytes out;
  out.reserve(kRecordHeaderLen + content.size() + 1 + crypto::kTagLen);
  auto sealed = seal_record_into(out, content, content_type, aead, iv, sequence);
  if (!sealed) return std::unexpected(sealed.error());
  return out;
}

std::expected<OpenedRecord, RecordError> open_record(ByteView body, const crypto::Aead& aead, const crypto::Nonce& iv,
                                                     std::uint64_t sequence, ByteView header) {
  if (body.size() < crypto::kTagLen) return std::unexpected(RecordError{RecordError::Kind::CiphertextTooShort});
  auto plain = aead.open(crypto::record_nonce(iv, sequence), header, body);
  if (!plain) return std::unexpected(RecordError{RecordError::Kind::RecordAuth});
  Bytes& bytes = *plain;
  if (bytes.empty()) return std::unexpected(RecordError{RecordError::Kind::EmptyDecrypted});
  std::size_t end = bytes.size();
  while (end > 0 && bytes[end - 1] == 0) --end;
  if (end == 0) return std::unexpected(RecordError{RecordError::Kind::NoContentType});
  const std::uint8_t type = bytes[end - 1];
  bytes.resize(end - 1);
  return OpenedRecord{std::move(bytes), type};
}

std::size_t whole_record_length(ByteView bytes) {
  if (bytes.size() < kRecordHeaderLen) return 0;
  const std::size_t length = kRecordHeaderLen + get_u16(bytes, 3);
  return bytes.size() >= length ? length : 0;
}

}  // namespace tw_proto::tls
