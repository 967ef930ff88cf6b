#pragma once
// Bytes as hexadecimal digits, two a byte, most significant first.

#include <span>
#include <string>

namespace tw::hex {

enum class Case { lower, upper };

inline void append_byte(std::string& out, unsigned char byte, Case letters = Case::lower) {
  const char* digits = letters == Case::upper ? "0123456789ABCDEF" : "0123456789abcdef";
  out += digits[byte >> 4];
  out += digits[byte & 0xF];
}

inline std::string encode(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) append_byte(out, b);
  return out;
}

}  // namespace tw::hex
