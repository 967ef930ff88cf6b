#pragma once
// The one JSON writer. Compact: no whitespace at all. Indented: every member and element
// on a line of its own, two spaces a level, ": " after keys, empty containers as "{}" and
// "[]", nothing after the last closing bracket. Writing never fails: strings are escaped by
// the one escape table, and bytes that are not UTF-8 are written as U+FFFD so that the
// output always reads back.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw::json {

struct Value;

enum class Style { compact, indented };

class Writer {
 public:
  explicit Writer(Style style = Style::compact) : style_(style) {}

  void null();
  void boolean(bool v);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double v);  // shortest form that reads back; not finite: null
  void string(std::string_view s);
  void value(const Value& v);  // free value, object keys in ascending byte order

  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();

  struct Frame {
    bool object;
    std::size_t count;
  };
  Style style_;
  std::string out_;
  std::vector<Frame> stack_;
};

// TOML's basic strings share JSON's escape table; the config file writes control
// characters with upper-case digits, escapes DEL too and passes other bytes through.
enum class Quoting { json, toml };

// Appends s as a quoted string (quotes included) by the escape table.
void write_escaped(std::string& out, std::string_view s, Quoting quoting = Quoting::json);

}  // namespace tw::json
