#pragma once
// Values shared by the protocol tests.

#include <string>

#include "tw_protocol/protocol.h"

namespace tw_protocol::testing {

// Quotes, backslashes, control characters, the solidus, DEL and non-ASCII text.
inline const std::string kAwkward =
    "q\"u\\o\nte\r\t\b\f\x01\x1F\x7F/ \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \xD0\x9F\xD1\x80\xD0\xB8";

inline StartParams sample_params() {
  StartParams p;
  p.server = "node.example";
  p.uuid = "0f8e4b8c-6a44-4e5a-9d1f-2b3c4d5e6f70";
  p.sni = "www.example.com";
  p.public_key = "Ab3dEf6hIj9lMn2pQr5tUv8xYz1bCd4fGh7jKl0nOpQ";
  p.short_id = "6ba85179";
  return p;
}

}  // namespace tw_protocol::testing
