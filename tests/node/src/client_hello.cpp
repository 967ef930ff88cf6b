#include "test_node/client_hello.h"

#include "test_node/records.h"

namespace test_node {
namespace {

HelloParse bad(HelloError e) { return HelloParse{std::nullopt, e}; }

bool read_server_name(ByteView body, std::string& out) {
  Cursor c(body);
  unsigned list_len = 0;
  if (!c.u16(list_len) || list_len > c.left()) return false;
  while (c.left() > 0) {
    unsigned type = 0, len = 0;
    ByteView name;
    if (!c.u8(type) || !c.u16(len) || !c.take(len, name)) return false;
    if (type == 0 && out.empty()) out.assign(name.begin(), name.end());
  }
  return true;
}

bool read_versions(ByteView body, bool& tls13) {
  Cursor c(body);
  unsigned len = 0;
  ByteView list;
  if (!c.u8(len) || len % 2 != 0 || !c.take(len, list)) return false;
  for (std::size_t i = 0; i + 1 < list.size(); i += 2)
    if (get_u16(list, i) == 0x0304) tls13 = true;
  return true;
}

bool read_key_share(ByteView body, std::optional<Bytes>& x25519) {
  Cursor c(body);
  unsigned list_len = 0;
  if (!c.u16(list_len) || list_len != c.left()) return false;
  while (c.left() > 0) {
    unsigned group = 0, len = 0;
    ByteView key;
    if (!c.u16(group) || !c.u16(len) || !c.take(len, key)) return false;
    if (group == 0x001d && len == 32 && !x25519) x25519 = Bytes(key.begin(), key.end());
  }
  return true;
}

}  // namespace

HelloParse parse_client_hello(ByteView message) {
  Cursor c(message);
  unsigned type = 0, version = 0, sid_len = 0, suites_len = 0, comp_len = 0;
  std::size_t len = 0;
  if (!c.u8(type) || !c.u24(len)) return bad(HelloError::NeedMore);
  if (type != 1) return bad(HelloError::NotClientHello);
  if (len != c.left()) return bad(c.left() < len ? HelloError::NeedMore : HelloError::Malformed);
  ClientHelloInfo info;
  info.message.assign(message.begin(), message.end());
  ByteView random, sid, suites, comp, exts;
  if (!c.u16(version) || !c.take(32, random) || !c.u8(sid_len) || sid_len > 32) return bad(HelloError::Malformed);
  info.session_id_offset = c.pos();
  if (!c.take(sid_len, sid) || !c.u16(suites_len) || suites_len % 2 != 0 ||
      !c.take(suites_len, suites) || !c.u8(comp_len) || comp_len == 0 || !c.take(comp_len, comp))
    return bad(HelloError::Malformed);
  info.random.assign(random.begin(), random.end());
  info.session_id.assign(sid.begin(), sid.end());
  for (std::size_t i = 0; i < suites.size(); i += 2) info.cipher_suites.push_back(static_cast<std::uint16_t>(get_u16(suites, i)));
  if (c.left() > 0) {
    unsigned exts_len = 0;
    if (!c.u16(exts_len) || exts_len != c.left() || !c.take(exts_len, exts)) return bad(HelloError::Malformed);
    Cursor e(exts);
    while (e.left() > 0) {
      unsigned ext_type = 0, ext_len = 0;
      ByteView body;
      if (!e.u16(ext_type) || !e.u16(ext_len) || !e.take(ext_len, body)) return bad(HelloError::Malformed);
      bool ok = true;
      if (ext_type == 0x0000) ok = read_server_name(body, info.server_name);
      if (ext_type == 0x002b) ok = read_versions(body, info.offers_tls13);
      if (ext_type == 0x0033) ok = read_key_share(body, info.x25519_share);
      if (!ok) return bad(HelloError::Malformed);
    }
  }
  return HelloParse{std::move(info), HelloError::Malformed};
}

HelloParse parse_client_hello_record(ByteView data) {
  RecordView rec;
  if (!data.empty() && data[0] != kHandshake) return bad(HelloError::NotHandshake);
  switch (front_record(data, rec)) {
    case Split::NeedMore: return bad(HelloError::NeedMore);
    case Split::Bad: return bad(HelloError::Malformed);
    case Split::Whole: break;
  }
  HelloParse p = parse_client_hello(rec.body);
  // A ClientHello longer than its record would continue in the next one; the node
  // serves only hellos that fit one record.
  if (!p.hello && p.error == HelloError::NeedMore) p.error = HelloError::Malformed;
  return p;
}

}  // namespace test_node
