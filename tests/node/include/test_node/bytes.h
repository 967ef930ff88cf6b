#pragma once
// Byte buffers and big-endian helpers shared by the node's codecs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace test_node {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline void put_u8(Bytes& out, unsigned v) { out.push_back(static_cast<std::uint8_t>(v)); }
inline void put_u16(Bytes& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
inline void put_u24(Bytes& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
inline void put_bytes(Bytes& out, ByteView b) { out.insert(out.end(), b.begin(), b.end()); }
inline void put_text(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

inline unsigned get_u16(ByteView b, std::size_t at) {
  return static_cast<unsigned>(b[at]) << 8 | b[at + 1];
}
inline std::size_t get_u24(ByteView b, std::size_t at) {
  return static_cast<std::size_t>(b[at]) << 16 | static_cast<std::size_t>(b[at + 1]) << 8 | b[at + 2];
}

// Bounds-checked reader over a span: every take fails softly past the end, so
// parsers of untrusted bytes never read outside their input.
class Cursor {
 public:
  explicit Cursor(ByteView data) : data_(data) {}
  std::size_t left() const { return data_.size() - pos_; }
  std::size_t pos() const { return pos_; }
  bool u8(unsigned& v) {
    if (left() < 1) return false;
    v = data_[pos_++];
    return true;
  }
  bool u16(unsigned& v) {
    if (left() < 2) return false;
    v = get_u16(data_, pos_);
    pos_ += 2;
    return true;
  }
  bool u24(std::size_t& v) {
    if (left() < 3) return false;
    v = get_u24(data_, pos_);
    pos_ += 3;
    return true;
  }
  bool take(std::size_t n, ByteView& out) {
    if (left() < n) return false;
    out = data_.subspan(pos_, n);
    pos_ += n;
    return true;
  }
  ByteView rest() const { return data_.subspan(pos_); }

 private:
  ByteView data_;
  std::size_t pos_ = 0;
};

std::string to_hex(ByteView b);
// Hex text (upper or lower case, no separators); nothing for odd lengths or bad digits.
std::optional<Bytes> from_hex(std::string_view text);
// A 32-byte key as 64 hex digits or as base64 (either alphabet, padding optional).
std::optional<Bytes> parse_key(std::string_view text);
std::string to_base64url(ByteView b);
// A user id written as 32 hex digits with or without the four dashes.
std::optional<Bytes> parse_uuid(std::string_view text);

}  // namespace test_node
