#include "test_node/vless_request.h"

#include <arpa/inet.h>

namespace test_node {

const char* vless_error_text(VlessError e) {
  switch (e) {
    case VlessError::NeedMore: return "incomplete request";
    case VlessError::BadVersion: return "unknown request version";
    case VlessError::BadAddons: return "malformed addons";
    case VlessError::BadCommand: return "unknown command";
    case VlessError::BadAddress: return "malformed address";
  }
  return "?";
}

std::string VlessTarget::host() const {
  if (kind == Kind::Domain) return name;
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(kind == Kind::Ipv4 ? AF_INET : AF_INET6, ip.data(), text, sizeof text);
  return text;
}

std::optional<VlessTarget> parse_address(ByteView data, std::size_t& used) {
  Cursor c(data);
  unsigned type = 0;
  ByteView body;
  VlessTarget t;
  if (!c.u8(type)) return std::nullopt;
  if (type == 1) {
    if (!c.take(4, body)) return std::nullopt;
    t.kind = VlessTarget::Kind::Ipv4;
    t.ip.assign(body.begin(), body.end());
  } else if (type == 2) {
    unsigned len = 0;
    if (!c.u8(len) || len == 0 || !c.take(len, body)) return std::nullopt;
    t.kind = VlessTarget::Kind::Domain;
    t.name.assign(body.begin(), body.end());
  } else if (type == 3) {
    if (!c.take(16, body)) return std::nullopt;
    t.kind = VlessTarget::Kind::Ipv6;
    t.ip.assign(body.begin(), body.end());
  } else {
    return std::nullopt;
  }
  used = c.pos();
  return t;
}

// The addons are protobuf: field 1 (length-delimited) is the flow; other fields are
// skipped by their wire type.
static bool read_addons(ByteView addons, std::string& flow) {
  Cursor c(addons);
  while (c.left() > 0) {
    unsigned tag = 0;
    if (!c.u8(tag)) return false;
    unsigned wire = tag & 7;
    if (wire == 2) {
      unsigned len = 0;
      ByteView value;
      if (!c.u8(len) || len >= 128 || !c.take(len, value)) return false;
      if (tag >> 3 == 1) flow.assign(value.begin(), value.end());
    } else if (wire == 0) {
      unsigned b = 0x80;
      while (b & 0x80)
        if (!c.u8(b)) return false;
    } else {
      return false;
    }
  }
  return true;
}

VlessParse parse_vless_request(ByteView data) {
  auto fail = [](VlessError e) { return VlessParse{std::nullopt, e}; };
  Cursor c(data);
  unsigned version = 0, addons_len = 0, command = 0;
  ByteView uuid, addons;
  if (!c.u8(version)) return fail(VlessError::NeedMore);
  if (version != 0) return fail(VlessError::BadVersion);
  if (!c.take(16, uuid) || !c.u8(addons_len) || !c.take(addons_len, addons) || !c.u8(command))
    return fail(VlessError::NeedMore);
  VlessRequest req;
  req.uuid.assign(uuid.begin(), uuid.end());
  if (!read_addons(addons, req.flow)) return fail(VlessError::BadAddons);
  if (command < 1 || command > 3) return fail(VlessError::BadCommand);
  req.command = static_cast<VlessCommand>(command);
  if (req.command != VlessCommand::Mux) {
    unsigned port = 0;
    if (!c.u16(port) || c.left() < 1) return fail(VlessError::NeedMore);
    unsigned type = c.rest()[0];
    if (type < 1 || type > 3) return fail(VlessError::BadAddress);
    std::size_t used = 0;
    auto target = parse_address(c.rest(), used);
    if (!target) {
      // A domain of length 0 can never become valid; anything else may still arrive.
      if (type == 2 && c.left() >= 2 && c.rest()[1] == 0) return fail(VlessError::BadAddress);
      return fail(VlessError::NeedMore);
    }
    target->port = static_cast<std::uint16_t>(port);
    req.target = std::move(target);
    req.header_len = c.pos() + used;
  } else {
    req.header_len = c.pos();
  }
  return VlessParse{std::move(req), VlessError::NeedMore};
}

}  // namespace test_node
