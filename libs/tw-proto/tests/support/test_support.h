#pragma once
// Helpers shared by the library's tests.

#include <string>
#include <string_view>

#include "tw_proto/bytes.h"

namespace tw_proto::testing {

// Hex digits to bytes; spaces and newlines are ignored (vectors are copied as printed).
Bytes unhex(std::string_view text);
std::string hex(ByteView bytes);

}  // namespace tw_proto::testing

#include <cstdint>
#include <vector>

namespace tw_proto::testing {

struct ParsedExtension {
  std::uint16_t type;
  Bytes body;
};

// A ClientHello handshake message taken apart (the test's own reading, for checks).
struct ParsedHello {
  Bytes random;
  Bytes session_id;
  std::vector<std::uint16_t> suites;
  std::vector<ParsedExtension> extensions;

  std::vector<std::uint16_t> extension_types() const;
  const ParsedExtension* find(std::uint16_t type) const;
};

// Throws std::runtime_error when the message is malformed.
ParsedHello parse_hello(ByteView message);

}  // namespace tw_proto::testing
