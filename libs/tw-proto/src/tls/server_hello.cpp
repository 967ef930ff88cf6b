#include "tw_proto/tls/server_hello.h"

#include <algorithm>

#include "tw_proto/tls/record.h"

namespace tw_proto::tls {

std::expected<std::variant<ServerHelloRecord, NeedMoreBytes>, TlsError> find_server_hello(ByteView buffer) {
  std::size_t at = 0;
  while (at < buffer.size()) {
    const ByteView rest = buffer.subspan(at);
    if (rest[0] != kHandshake) return std::unexpected(TlsError::auth_failed());
    const std::size_t length = whole_record_length(rest);
    if (length == 0) return NeedMoreBytes{};
    if (length > kRecordHeaderLen && rest[kRecordHeaderLen] == 2) return ServerHelloRecord{at, length};
    at += length;
  }
  return std::unexpected(TlsError::auth_failed());
}

std::expected<ServerHello, TlsError> parse_server_hello(ByteView record) {
  const auto fail = [] { return std::unexpected(TlsError::parse_server_hello()); };
  // The message may not claim more than its record holds; read only inside both.
  if (record.size() < kRecordHeaderLen + 4) return fail();
  const std::size_t message_end = kRecordHeaderLen + 4 + get_u24(record, kRecordHeaderLen + 1);
  if (message_end > record.size()) return fail();
  const ByteView hello = record.first(message_end);

  std::size_t at = 43;  // header 5, message header 4, version 2, random 32
  if (at + 1 > hello.size()) return fail();
  if (std::equal(kHelloRetryRandom.begin(), kHelloRetryRandom.end(), hello.begin() + 11))
    return std::unexpected(TlsError::hello_retry_request());
  at += 1 + hello[at];
  if (at + 2 + 1 + 2 > hello.size()) return fail();
  const auto suite = static_cast<std::uint16_t>(get_u16(hello, at));
  at += 2 + 1;
  const std::size_t extensions_end = at + 2 + get_u16(hello, at);
  at += 2;
  if (extensions_end > hello.size()) return fail();

  while (at + 4 <= extensions_end) {
    const unsigned type = get_u16(hello, at);
    const std::size_t length = get_u16(hello, at + 2);
    at += 4;
    if (at + length > extensions_end) return fail();
    if (type == 0x0033 && length == 36 && get_u16(hello, at) == 0x001D && get_u16(hello, at + 2) == 32) {
      ServerHello out{suite, {}};
      std::copy_n(hello.begin() + static_cast<std::ptrdiff_t>(at + 4), 32, out.x25519_share.begin());
      return out;
    }
    at += length;
  }
  return fail();
}

}  // namespace tw_proto::tls
