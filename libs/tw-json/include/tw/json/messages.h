#pragma once
// The wording of the reader's shape messages and of the "found" part of them. One place,
// so that every record of the program words its refusals the same way.

#include <cstdint>
#include <string>
#include <string_view>

namespace tw::json {

struct Value;

namespace msg {

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t count, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
// `one_of` is the list as built by expected_names().
std::string unknown_variant(std::string_view name, std::string_view one_of);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
template <class Names>
std::string expected_names(const Names& names) {
  std::string out;
  if (names.size() == 0) return "there are no variants";
  if (names.size() >= 3) out = "one of ";
  std::size_t i = 0;
  for (std::string_view n : names) {
    if (i > 0) out += names.size() == 2 ? " or " : ", ";
    out += '`';
    out += n;
    out += '`';
    ++i;
  }
  return out;
}

// Found-value forms: "integer `5`", "floating point `5.0`", "string \"x\"", ...
std::string found_unsigned(std::uint64_t v);
std::string found_signed(std::int64_t v);
std::string found_float(double v);
std::string found_string(std::string_view s);
// Backslashes doubled; line feed, carriage return, tab and NUL as \n, \r, \t, \0; every
// other control character (C0, DEL, C1) as \u{hex}. Anything else is kept.
std::string escaped(std::string_view s);
// The text in double quotes, escaped as above and its double quotes too.
std::string quoted(std::string_view s);
std::string found_bool(bool v);
std::string found(const Value& v);

// The sequence-form word for leftover elements: "1 element in sequence", "{} elements in sequence".
std::string elements_in_sequence(std::size_t n);

}  // namespace msg

// Shortest text that reads back as the same double: "5.0", "0.001", "1e20", "-0.0".
// Not finite values give "null".
std::string format_double(double v);

}  // namespace tw::json
