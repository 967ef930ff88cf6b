#include "support/test_support.h"

#include <cctype>
#include <stdexcept>

#include "tw/hex.h"

namespace tw_proto::testing {

Bytes unhex(std::string_view text) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else throw std::invalid_argument("not a hex digit");
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

std::string hex(ByteView bytes) { return tw::hex::encode(bytes); }

}  // namespace tw_proto::testing

namespace tw_proto::testing {
namespace {

struct Reader {
  ByteView bytes;
  std::size_t at = 0;
  std::size_t need(std::size_t n) {
    if (at + n > bytes.size()) throw std::runtime_error("truncated hello");
    const std::size_t start = at;
    at += n;
    return start;
  }
  unsigned u8() { return bytes[need(1)]; }
  unsigned u16() {
    const std::size_t i = need(2);
    return static_cast<unsigned>(bytes[i]) << 8 | bytes[i + 1];
  }
  std::size_t u24() {
    const std::size_t i = need(3);
    return static_cast<std::size_t>(bytes[i]) << 16 | static_cast<std::size_t>(bytes[i + 1]) << 8 | bytes[i + 2];
  }
  Bytes take(std::size_t n) {
    const std::size_t i = need(n);
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.begin() + static_cast<std::ptrdiff_t>(i + n));
  }
};

}  // namespace

std::vector<std::uint16_t> ParsedHello::extension_types() const {
  std::vector<std::uint16_t> out;
  for (const auto& e : extensions) out.push_back(e.type);
  return out;
}

const ParsedExtension* ParsedHello::find(std::uint16_t type) const {
  for (const auto& e : extensions)
    if (e.type == type) return &e;
  return nullptr;
}

ParsedHello parse_hello(ByteView message) {
  Reader r{message};
  if (r.u8() != 1) throw std::runtime_error("not a ClientHello");
  if (r.u24() != message.size() - 4) throw std::runtime_error("bad hello length");
  if (r.u16() != 0x0303) throw std::runtime_error("bad legacy version");
  ParsedHello out;
  out.random = r.take(32);
  out.session_id = r.take(r.u8());
  const std::size_t suites_len = r.u16();
  for (std::size_t i = 0; i < suites_len / 2; ++i) out.suites.push_back(static_cast<std::uint16_t>(r.u16()));
  if (r.u8() != 1 || r.u8() != 0) throw std::runtime_error("bad compression methods");
  const std::size_t ext_len = r.u16();
  if (r.at + ext_len != message.size()) throw std::runtime_error("bad extensions length");
  while (r.at < message.size()) {
    const auto type = static_cast<std::uint16_t>(r.u16());
    out.extensions.push_back({type, r.take(r.u16())});
  }
  return out;
}

}  // namespace tw_proto::testing
