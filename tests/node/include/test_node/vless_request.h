#pragma once
// The VLESS request header as a node reads it.

#include <string>

#include "test_node/bytes.h"

namespace test_node {

enum class VlessCommand : std::uint8_t { Tcp = 1, Udp = 2, Mux = 3 };

struct VlessTarget {
  enum class Kind { Ipv4, Domain, Ipv6 } kind = Kind::Ipv4;
  Bytes ip;          // 4 or 16 bytes
  std::string name;  // for Domain
  std::uint16_t port = 0;
  std::string host() const;  // dotted/colon text or the name
};

struct VlessRequest {
  Bytes uuid;  // 16 bytes
  std::string flow;
  VlessCommand command = VlessCommand::Tcp;
  std::optional<VlessTarget> target;  // absent for Mux
  std::size_t header_len = 0;         // bytes the header used
};

enum class VlessError { NeedMore, BadVersion, BadAddons, BadCommand, BadAddress };
const char* vless_error_text(VlessError e);

struct VlessParse {
  std::optional<VlessRequest> request;
  VlessError error = VlessError::NeedMore;
};

VlessParse parse_vless_request(ByteView data);

// Reads an address (type byte first) as mux.cool and VLESS write it; `used` gets
// the bytes taken. Nothing for a bad type or too few bytes.
std::optional<VlessTarget> parse_address(ByteView data, std::size_t& used);

}  // namespace test_node
