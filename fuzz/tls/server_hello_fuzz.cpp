// find_server_hello and parse_server_hello on arbitrary received bytes, then the record
// reader: whole_record_length on the same bytes, and open_record on their records under a
// fixed key, where a record sealed from the input must open to the same content.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <variant>

#include "tw_proto/tls/record.h"
#include "tw_proto/tls/server_hello.h"

namespace {

using namespace tw_proto;
using namespace tw_proto::tls;

void check_server_hello(ByteView input) {
  auto found = find_server_hello(input);
  if (!found) return;
  if (!std::holds_alternative<ServerHelloRecord>(*found)) return;
  const auto record = std::get<ServerHelloRecord>(*found);
  if (record.length < kRecordHeaderLen || record.offset > input.size() ||
      record.length > input.size() - record.offset)
    std::abort();
  (void)parse_server_hello(input.subspan(record.offset, record.length));
}

void check_records(ByteView input) {
  static const crypto::Key32 key_bytes{7};
  static auto aead = crypto::Aead::create(ByteView(key_bytes.data(), 16));
  if (!aead) std::abort();
  const crypto::Nonce iv{1, 2, 3};

  ByteView rest = input;
  for (std::uint64_t sequence = 0;; ++sequence) {
    const std::size_t length = whole_record_length(rest);
    if (length == 0) break;
    if (length < kRecordHeaderLen || length > rest.size()) std::abort();
    (void)open_record(rest.subspan(kRecordHeaderLen, length - kRecordHeaderLen), *aead, iv, sequence,
                      rest.first(kRecordHeaderLen));
    rest = rest.subspan(length);
  }

  // Content up to one record's worth, typed by the first byte, seals and opens back.
  if (input.empty()) return;
  const std::uint8_t type = input[0] % 2 ? kApplicationData : kHandshake;
  ByteView content = input.subspan(1);
  if (content.size() > kMaxRecordContent) content = content.first(kMaxRecordContent);
  auto sealed = seal_record(content, type, *aead, iv, 9);
  if (!sealed) return;
  if (whole_record_length(*sealed) != sealed->size()) std::abort();
  ByteView whole(*sealed);
  auto opened = open_record(whole.subspan(kRecordHeaderLen), *aead, iv, 9, whole.first(kRecordHeaderLen));
  if (!opened || opened->content_type != type || opened->content.size() != content.size() ||
      !std::equal(content.begin(), content.end(), opened->content.begin()))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteView input(data, size);
  check_server_hello(input);
  check_records(input);
  return 0;
}
