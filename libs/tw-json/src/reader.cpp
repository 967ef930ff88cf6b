#include "tw/json/reader.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "utf8.h"
#include "tw/utf8.h"

namespace tw::json {
namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void push_utf8(std::string& out, std::uint32_t cp) { tw::append_utf8(out, static_cast<char32_t>(cp)); }

// A decimal number whose double conversion fell outside the range: tells a magnitude
// too large (true) from one too small (false) by the position of its first significant
// digit plus its exponent.
bool magnitude_too_large(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  long long leading = 0;  // decimal exponent of the first significant digit, plus one
  bool seen_point = false, seen_digit = false;
  long long zeros_after_point = 0;
  long long int_digits = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.') {
      seen_point = true;
      continue;
    }
    if (c == 'e' || c == 'E') break;
    if (!seen_point) {
      if (seen_digit || c != '0') {
        seen_digit = true;
        ++int_digits;
      }
    } else if (!seen_digit) {
      if (c == '0') ++zeros_after_point;
      else seen_digit = true;
    }
  }
  leading = int_digits > 0 ? int_digits : -zeros_after_point;
  long long exp = 0;
  if (i < text.size()) {
    ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    for (; i < text.size(); ++i) {
      if (exp < 1'000'000'000'000LL) exp = exp * 10 + (text[i] - '0');
    }
    if (neg) exp = -exp;
  }
  return leading + exp > 0;
}

}  // namespace

std::string found_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::non_negative: return msg::found_unsigned(n.u);
    case Number::Kind::negative: return msg::found_signed(n.i);
    case Number::Kind::fraction: break;
  }
  return msg::found_float(n.f);
}

ReadError Reader::take_error() {
  ReadError e = error_ ? std::move(*error_) : ReadError{"unknown error"};
  error_.reset();
  return e;
}

int Reader::peek_ws() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return -1;
}

namespace {
ReadError positioned(std::string message, std::string_view text, std::size_t at) {
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return ReadError{std::move(message), line, at - line_start};
}
}  // namespace

void Reader::fail_here(std::string_view message) {
  error_ = positioned(std::string(message), text_, pos_);
}

void Reader::fail_peek(std::string_view message) {
  error_ = positioned(std::string(message), text_, std::min(pos_ + 1, text_.size()));
}

void Reader::fail_raw(std::string message) { error_ = ReadError{std::move(message)}; }

void Reader::fail_after(std::string message) { error_ = positioned(std::move(message), text_, pos_); }

void Reader::fix_position() {
  if (error_ && !error_->has_position()) {
    *error_ = positioned(std::move(error_->message), text_, pos_);
  }
}

bool Reader::enter() {
  if (--depth_ == 0) {
    ++depth_;
    fail_peek("recursion limit exceeded");
    return false;
  }
  return true;
}

bool Reader::end_map() {
  int c = peek_ws();
  if (c == '}') {
    ++pos_;
    return true;
  }
  if (c == ',') fail_peek("trailing comma");
  else if (c >= 0) fail_peek("trailing characters");
  else fail_peek("EOF while parsing an object");
  return false;
}

void Reader::end_map_effect() {
  if (peek_ws() == '}') ++pos_;
}

bool Reader::end_seq() {
  int c = peek_ws();
  if (c == ']') {
    ++pos_;
    return true;
  }
  if (c == ',') {
    ++pos_;
    if (peek_ws() == ']') fail_peek("trailing comma");
    else fail_peek("trailing characters");
  } else if (c >= 0) {
    fail_peek("trailing characters");
  } else {
    fail_peek("EOF while parsing a list");
  }
  return false;
}

void Reader::end_seq_effect() {
  int c = peek_ws();
  if (c == ']') {
    ++pos_;
  } else if (c == ',') {
    ++pos_;
    peek_ws();
  }
}

bool Reader::object_colon() {
  int c = peek_ws();
  if (c == ':') {
    ++pos_;
    return true;
  }
  if (c >= 0) fail_peek("expected `:`");
  else fail_peek("EOF while parsing an object");
  return false;
}

Step Reader::MapAccess::next_key(std::string_view& key) {
  int c = r_.peek_ws();
  if (c == '}') return Step::end;
  if (c == ',' && !first_) {
    ++r_.pos_;
    c = r_.peek_ws();
  } else if (c >= 0) {
    if (first_) {
      first_ = false;
    } else {
      r_.fail_peek("expected `,` or `}`");
      return Step::fail;
    }
  } else {
    r_.fail_peek("EOF while parsing an object");
    return Step::fail;
  }
  if (c == '"') {
    ++r_.pos_;
    return r_.parse_string(key) ? Step::item : Step::fail;
  }
  if (c == '}') r_.fail_peek("trailing comma");
  else if (c < 0) r_.fail_peek("EOF while parsing a value");
  else r_.fail_peek("key must be a string");
  return Step::fail;
}

Step Reader::seq_element(bool& first) {
  int c = peek_ws();
  if (c == ']') return Step::end;
  if (c == ',' && !first) {
    ++pos_;
    c = peek_ws();
  } else if (c >= 0) {
    if (first) {
      first = false;
    } else {
      fail_peek("expected `,` or `]`");
      return Step::fail;
    }
  } else {
    fail_peek("EOF while parsing a list");
    return Step::fail;
  }
  if (c == ']') {
    fail_peek("trailing comma");
    return Step::fail;
  }
  if (c < 0) {
    fail_peek("EOF while parsing a value");
    return Step::fail;
  }
  return Step::item;
}

bool Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) {
      fail_here("EOF while parsing a value");
      return false;
    }
    if (text_[pos_++] != expected) {
      fail_here("expected ident");
      return false;
    }
  }
  return true;
}

bool Reader::decode_hex(std::uint32_t& out) {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    fail_here("EOF while parsing a string");
    return false;
  }
  out = 0;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(static_cast<unsigned char>(text_[pos_++]));
    if (h < 0) {
      fail_here("invalid escape");
      return false;
    }
    out = (out << 4) | static_cast<std::uint32_t>(h);
  }
  return true;
}

bool Reader::parse_unicode_escape() {
  std::uint32_t n;
  if (!decode_hex(n)) return false;
  if (n >= 0xDC00 && n <= 0xDFFF) {
    fail_here("lone leading surrogate in hex escape");
    return false;
  }
  if (n < 0xD800 || n > 0xDBFF) {
    push_utf8(scratch_, n);
    return true;
  }
  for (char expected : {'\\', 'u'}) {
    if (pos_ >= text_.size()) {
      fail_here("EOF while parsing a string");
      return false;
    }
    if (text_[pos_++] != expected) {
      fail_here("unexpected end of hex escape");
      return false;
    }
  }
  std::uint32_t n2;
  if (!decode_hex(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) {
    fail_here("lone leading surrogate in hex escape");
    return false;
  }
  push_utf8(scratch_, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

bool Reader::parse_escape() {
  if (pos_ >= text_.size()) {
    fail_here("EOF while parsing a string");
    return false;
  }
  char c = text_[pos_++];
  switch (c) {
    case '"': scratch_ += '"'; return true;
    case '\\': scratch_ += '\\'; return true;
    case '/': scratch_ += '/'; return true;
    case 'b': scratch_ += '\b'; return true;
    case 'f': scratch_ += '\f'; return true;
    case 'n': scratch_ += '\n'; return true;
    case 'r': scratch_ += '\r'; return true;
    case 't': scratch_ += '\t'; return true;
    case 'u': return parse_unicode_escape();
    default: fail_here("invalid escape"); return false;
  }
}

bool Reader::parse_string(std::string_view& out) {
  std::size_t start = pos_;
  bool copied = false;
  scratch_.clear();
  const std::size_t n = text_.size();
  for (;;) {
    while (pos_ < n) {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (pos_ == n) {
      fail_here("EOF while parsing a string");
      return false;
    }
    char c = text_[pos_];
    if (c == '"') {
      if (!copied) {
        out = text_.substr(start, pos_ - start);
      } else {
        scratch_.append(text_.substr(start, pos_ - start));
        out = scratch_;
      }
      ++pos_;
      if (!utf8::valid(out)) {
        fail_here("invalid unicode code point");
        return false;
      }
      return true;
    }
    if (c == '\\') {
      scratch_.append(text_.substr(start, pos_ - start));
      copied = true;
      ++pos_;
      if (!parse_escape()) return false;
      start = pos_;
      continue;
    }
    ++pos_;
    fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    return false;
  }
}

bool Reader::skip_string() {
  const std::size_t n = text_.size();
  for (;;) {
    while (pos_ < n) {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (pos_ == n) {
      fail_here("EOF while parsing a string");
      return false;
    }
    char c = text_[pos_++];
    if (c == '"') return true;
    if (c == '\\') {
      if (pos_ >= n) {
        fail_here("EOF while parsing a string");
        return false;
      }
      char e = text_[pos_++];
      switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': {
          std::uint32_t ignored;
          if (!decode_hex(ignored)) return false;
          break;
        }
        default: fail_here("invalid escape"); return false;
      }
      continue;
    }
    fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    return false;
  }
}

// At the first digit (a minus sign, when there is one, is already consumed).
bool Reader::parse_number(bool positive, Number& out) {
  const std::size_t start = positive ? pos_ : pos_ - 1;
  const std::size_t n = text_.size();
  if (pos_ >= n) {
    fail_here("EOF while parsing a value");
    return false;
  }
  char first = text_[pos_++];
  bool is_integer = true;
  bool fits = true;
  std::uint64_t significand = 0;
  if (first == '0') {
    if (pos_ < n && is_digit(text_[pos_])) {
      fail_peek("invalid number");
      return false;
    }
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (pos_ < n && is_digit(text_[pos_])) {
      auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
      if (fits && significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10) fits = false;
      if (fits) significand = significand * 10 + d;
      ++pos_;
    }
  } else {
    fail_here("invalid number");
    return false;
  }
  if (pos_ < n && text_[pos_] == '.') {
    is_integer = false;
    ++pos_;
    std::size_t digits = 0;
    while (pos_ < n && is_digit(text_[pos_])) {
      ++pos_;
      ++digits;
    }
    if (digits == 0) {
      fail_peek(pos_ < n ? "invalid number" : "EOF while parsing a value");
      return false;
    }
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_integer = false;
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= n) {
      fail_here("EOF while parsing a value");
      return false;
    }
    if (!is_digit(text_[pos_++])) {
      fail_here("invalid number");
      return false;
    }
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  if (is_integer && fits) {
    if (positive) {
      out = Number{Number::Kind::non_negative, significand, 0, 0};
      return true;
    }
    if (significand != 0 && significand <= std::uint64_t{1} << 63) {
      out = Number{Number::Kind::negative, 0,
                   static_cast<std::int64_t>(0 - significand), 0};
      return true;
    }
    // -0 and integers below the signed range are fractions.
  }
  std::string_view digits = text_.substr(start, pos_ - start);
  double value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) {
    if (magnitude_too_large(digits)) {
      fail_here("number out of range");
      return false;
    }
    value = positive ? 0.0 : -0.0;
  } else if (ec != std::errc() || ptr != digits.data() + digits.size()) {
    fail_here("invalid number");
    return false;
  }
  out = Number{Number::Kind::fraction, 0, 0, value};
  return true;
}

// Syntax only: no range check, and an end of text inside reads as a malformed number.
bool Reader::skip_number() {
  const std::size_t n = text_.size();
  char first = pos_ < n ? text_[pos_] : '\0';
  if (first == '0') {
    ++pos_;
    if (pos_ < n && is_digit(text_[pos_])) {
      fail_peek("invalid number");
      return false;
    }
  } else if (first >= '1' && first <= '9') {
    ++pos_;
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  } else {
    if (pos_ < n) ++pos_;
    fail_here("invalid number");
    return false;
  }
  if (pos_ < n && text_[pos_] == '.') {
    ++pos_;
    bool digit = false;
    while (pos_ < n && is_digit(text_[pos_])) {
      ++pos_;
      digit = true;
    }
    if (!digit) {
      fail_peek("invalid number");
      return false;
    }
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= n || !is_digit(text_[pos_])) {
      if (pos_ < n) ++pos_;
      fail_here("invalid number");
      return false;
    }
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  return true;
}

bool Reader::invalid_type_here(std::string_view expected) {
  int c = pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
  std::string found;
  switch (c) {
    case 'n':
      ++pos_;
      if (!parse_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      ++pos_;
      if (!parse_ident("rue")) return false;
      found = msg::found_bool(true);
      break;
    case 'f':
      ++pos_;
      if (!parse_ident("alse")) return false;
      found = msg::found_bool(false);
      break;
    case '-': {
      ++pos_;
      Number num;
      if (!parse_number(false, num)) return false;
      found = found_number(num);
      break;
    }
    case '"': {
      ++pos_;
      std::string_view s;
      if (!parse_string(s)) return false;
      found = msg::found_string(s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (is_digit(c)) {
        Number num;
        if (!parse_number(true, num)) return false;
        found = found_number(num);
        break;
      }
      fail_peek("expected value");
      return false;
  }
  fail_after(msg::invalid_type(found, expected));
  return false;
}

bool Reader::string(std::string& out, std::string_view expected) {
  int c = peek_ws();
  if (c < 0) {
    fail_peek("EOF while parsing a value");
    return false;
  }
  if (c != '"') return invalid_type_here(expected);
  ++pos_;
  std::string_view s;
  if (!parse_string(s)) return false;
  out.assign(s);
  return true;
}

bool Reader::boolean(bool& out, std::string_view expected) {
  int c = peek_ws();
  if (c < 0) {
    fail_peek("EOF while parsing a value");
    return false;
  }
  if (c == 't') {
    ++pos_;
    out = true;
    return parse_ident("rue");
  }
  if (c == 'f') {
    ++pos_;
    out = false;
    return parse_ident("alse");
  }
  return invalid_type_here(expected);
}

bool Reader::number(Number& out, std::string_view expected) {
  int c = peek_ws();
  if (c < 0) {
    fail_peek("EOF while parsing a value");
    return false;
  }
  if (c == '-') {
    ++pos_;
    return parse_number(false, out);
  }
  if (is_digit(c)) return parse_number(true, out);
  return invalid_type_here(expected);
}

bool Reader::option(bool& some) {
  if (peek_ws() == 'n') {
    ++pos_;
    some = false;
    return parse_ident("ull");
  }
  some = true;
  return true;
}

bool Reader::any(Value& out) { return any_impl(out, true); }
bool Reader::content(Value& out) { return any_impl(out, false); }

bool Reader::any_impl(Value& out, bool sorted) {
  int c = peek_ws();
  if (c < 0) {
    fail_peek("EOF while parsing a value");
    return false;
  }
  switch (c) {
    case 'n':
      ++pos_;
      out = Value(nullptr);
      return parse_ident("ull");
    case 't':
      ++pos_;
      out = Value(true);
      return parse_ident("rue");
    case 'f':
      ++pos_;
      out = Value(false);
      return parse_ident("alse");
    case '"': {
      ++pos_;
      std::string_view s;
      if (!parse_string(s)) return false;
      out = Value(std::string(s));
      return true;
    }
    case '[': {
      if (!enter()) return false;
      ++pos_;
      Value::Array items;
      SeqAccess seq(*this);
      bool ok = true;
      for (;;) {
        Step s = seq.next([&](Reader& r) {
          items.emplace_back();
          return r.any_impl(items.back(), sorted);
        });
        if (s == Step::end) break;
        if (s == Step::fail) {
          ok = false;
          break;
        }
      }
      leave();
      if (!ok) {
        end_seq_effect();
        return false;
      }
      if (!end_seq()) return false;
      out = Value(std::move(items));
      return true;
    }
    case '{': {
      if (!enter()) return false;
      ++pos_;
      Value::Object members;
      MapAccess map(*this);
      bool ok = true;
      for (;;) {
        std::string_view key;
        Step s = map.next_key(key);
        if (s == Step::end) break;
        if (s == Step::fail) {
          ok = false;
          break;
        }
        members.emplace_back(std::string(key), Value());
        if (!map.value([&](Reader& r) { return r.any_impl(members.back().second, sorted); })) {
          ok = false;
          break;
        }
      }
      leave();
      if (!ok) {
        end_map_effect();
        return false;
      }
      if (!end_map()) return false;
      out = Value(std::move(members));
      if (sorted) sort_members(*out.as_object());  // nested objects are sorted already
      return true;
    }
    default: {
      Number num;
      if (c == '-') {
        ++pos_;
        if (!parse_number(false, num)) return false;
      } else if (is_digit(c)) {
        if (!parse_number(true, num)) return false;
      } else {
        fail_peek("expected value");
        return false;
      }
      switch (num.kind) {
        case Number::Kind::non_negative: out = Value(num.u); break;
        case Number::Kind::negative: out.data = num.i; break;
        case Number::Kind::fraction: out = Value(num.f); break;
      }
      return true;
    }
  }
}

bool Reader::skip() {
  std::string stack;  // one byte per open array or object
  char pending = 0;   // an array or object opened by the current value
  for (;;) {
    int c = peek_ws();
    if (c < 0) {
      fail_peek("EOF while parsing a value");
      return false;
    }
    char frame = 0;
    switch (c) {
      case 'n': ++pos_; if (!parse_ident("ull")) return false; break;
      case 't': ++pos_; if (!parse_ident("rue")) return false; break;
      case 'f': ++pos_; if (!parse_ident("alse")) return false; break;
      case '-': ++pos_; if (!skip_number()) return false; break;
      case '"': ++pos_; if (!skip_string()) return false; break;
      case '[':
      case '{':
        if (pending) stack += pending;
        pending = 0;
        ++pos_;
        frame = static_cast<char>(c);
        break;
      default:
        if (is_digit(c)) {
          if (!skip_number()) return false;
          break;
        }
        fail_peek("expected value");
        return false;
    }
    bool accept_comma;
    if (frame) {
      accept_comma = false;
    } else if (pending) {
      frame = pending;
      pending = 0;
      accept_comma = true;
    } else if (!stack.empty()) {
      frame = stack.back();
      stack.pop_back();
      accept_comma = true;
    } else {
      return true;
    }
    for (;;) {
      int d = peek_ws();
      if (d == ',' && accept_comma) {
        ++pos_;
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        ++pos_;
        if (stack.empty()) return true;
        frame = stack.back();
        stack.pop_back();
        accept_comma = true;
        continue;
      }
      if (d >= 0) {
        if (accept_comma) {
          fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
          return false;
        }
        break;
      }
      fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      return false;
    }
    if (frame == '{') {
      int k = peek_ws();
      if (k == '"') {
        ++pos_;
      } else {
        fail_peek(k >= 0 ? "key must be a string" : "EOF while parsing a value");
        return false;
      }
      if (!skip_string()) return false;
      int colon = peek_ws();
      if (colon == ':') {
        ++pos_;
      } else {
        fail_peek(colon >= 0 ? "expected `:`" : "EOF while parsing an object");
        return false;
      }
    }
    pending = frame;
  }
}

bool Reader::finish() {
  if (peek_ws() >= 0) {
    fail_peek("trailing characters");
    return false;
  }
  return true;
}

bool ValueReader::string(std::string& out, std::string_view expected) {
  if (const auto* s = v_.as_string()) {
    out = *s;
    return true;
  }
  return invalid_type(expected);
}

bool ValueReader::boolean(bool& out, std::string_view expected) {
  if (const auto* b = std::get_if<bool>(&v_.data)) {
    out = *b;
    return true;
  }
  return invalid_type(expected);
}

bool ValueReader::number(Number& out, std::string_view expected) {
  if (const auto* u = std::get_if<std::uint64_t>(&v_.data)) {
    out = Number{Number::Kind::non_negative, *u, 0, 0};
    return true;
  }
  if (const auto* i = std::get_if<std::int64_t>(&v_.data)) {
    out = Number{Number::Kind::negative, 0, *i, 0};
    return true;
  }
  if (const auto* f = std::get_if<double>(&v_.data)) {
    out = Number{Number::Kind::fraction, 0, 0, *f};
    return true;
  }
  return invalid_type(expected);
}

}  // namespace tw::json
