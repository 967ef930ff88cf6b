#pragma once
// Pull readers. Reader works on JSON text held in memory; ValueReader on a value that was
// already read (the buffered members of a tagged record). Codecs are written once against
// the operations both offer:
//
//   string(out, expected) boolean(out, expected) number(out, expected) option(some)
//   any(out) content(out) skip() record(expected, on_map, on_seq) list(expected, on_item)
//   object(expected, on_map)
//   fail_raw(msg) fail_after(msg) error_slot()
//
// Errors are sticky: an operation that fails records the error and returns false, and
// every caller returns false at once. An error raised by a codec (missing field, invalid
// value, ...) starts without a position; Reader gives it the position at which the
// innermost value being read ends, counted as the rules of the wire format say.
// ValueReader never gives positions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tw/json/error.h"
#include "tw/json/messages.h"
#include "tw/json/value.h"

namespace tw::json {

// Nesting allowance of a document: 127 arrays or objects may be open at once.
inline constexpr std::size_t kDefaultDepth = 128;

enum class Step { item, end, fail };

// A number classified by the form it is written in.
struct Number {
  enum class Kind : std::uint8_t { non_negative, negative, fraction };
  Kind kind = Kind::non_negative;
  std::uint64_t u = 0;  // non_negative
  std::int64_t i = 0;   // negative
  double f = 0;         // fraction: a point, an exponent, -0, or an integer beyond 64 bits
};
std::string found_number(const Number& n);

class Reader {
 public:
  explicit Reader(std::string_view text, std::size_t depth = kDefaultDepth)
      : text_(text), depth_(depth) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool string(std::string& out, std::string_view expected);
  bool boolean(bool& out, std::string_view expected);
  bool number(Number& out, std::string_view expected);
  // Consumes a null and sets some = false; otherwise leaves the value for the inner kind.
  bool option(bool& some);
  // A free value: objects sorted by key, a repeated key keeps its last value.
  bool any(Value& out);
  // A value as written: members in document order, repeated keys kept.
  bool content(Value& out);
  // Checks the syntax of one value and drops it, without recursion and without the
  // nesting allowance.
  bool skip();

  class MapAccess;
  class SeqAccess;

  // An object (on_map(MapAccess&)) or an array (on_seq(SeqAccess&)); anything else is
  // refused with "invalid type: {found}, expected {expected}".
  template <class OnMap, class OnSeq>
  bool record(std::string_view expected, OnMap&& on_map, OnSeq&& on_seq);
  // An array whose elements are read by on_item(Reader&) one by one.
  template <class OnItem>
  bool list(std::string_view expected, OnItem&& on_item);
  // An object only (a map kind).
  template <class OnMap>
  bool object(std::string_view expected, OnMap&& on_map);

  void fail_raw(std::string message);
  // An error about the value just read, positioned right after it.
  void fail_after(std::string message);
  std::optional<ReadError>& error_slot() { return error_; }
  bool failed() const { return error_.has_value(); }
  ReadError take_error();

  // After the document: only whitespace may follow ("trailing characters").
  bool finish();
  std::size_t offset() const { return pos_; }

  class MapAccess {
   public:
    explicit MapAccess(Reader& r) : r_(r) {}
    // The next member's key (escapes resolved; valid until the next read), or the end.
    Step next_key(std::string_view& key);
    template <class Fn>
    bool value(Fn&& fn) {
      return r_.object_colon() && fn(r_);
    }
    bool skip_value() { return r_.object_colon() && r_.skip(); }
    void fail(std::string message) { r_.fail_raw(std::move(message)); }

   private:
    Reader& r_;
    bool first_ = true;
  };

  class SeqAccess {
   public:
    explicit SeqAccess(Reader& r) : r_(r) {}
    template <class Fn>
    Step next(Fn&& fn) {
      Step s = r_.seq_element(first_);
      if (s != Step::item) return s;
      return fn(r_) ? Step::item : Step::fail;
    }
    void fail(std::string message) { r_.fail_raw(std::move(message)); }

   private:
    Reader& r_;
    bool first_ = true;
  };

 private:
  int peek_ws();
  void fail_here(std::string_view message);
  void fail_peek(std::string_view message);
  void fix_position();
  bool enter();
  void leave() { ++depth_; }
  bool end_map();
  void end_map_effect();
  bool end_seq();
  void end_seq_effect();
  bool object_colon();
  Step seq_element(bool& first);
  bool parse_ident(std::string_view rest);
  bool parse_string(std::string_view& out);
  bool parse_escape();
  bool parse_unicode_escape();
  bool decode_hex(std::uint32_t& out);
  bool parse_number(bool positive, Number& out);
  bool skip_string();
  bool skip_number();
  bool invalid_type_here(std::string_view expected);
  bool any_impl(Value& out, bool sorted);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_;
  std::string scratch_;
  std::optional<ReadError> error_;
};

template <class OnMap, class OnSeq>
bool Reader::record(std::string_view expected, OnMap&& on_map, OnSeq&& on_seq) {
  int c = peek_ws();
  if (c < 0) {
    fail_peek("EOF while parsing a value");
    return false;
  }
  bool ok;
  if (c == '{') {
    if (!enter()) return false;
    ++pos_;
    MapAccess map(*this);
    ok = on_map(map);
    leave();
    if (ok) ok = end_map();
    else end_map_effect();
  } else if (c == '[') {
    if (!enter()) return false;
    ++pos_;
    SeqAccess seq(*this);
    ok = on_seq(seq);
    leave();
    if (ok) ok = end_seq();
    else end_seq_effect();
  } else {
    return invalid_type_here(expected);
  }
  if (!ok) fix_position();
  return ok;
}

template <class OnItem>
bool Reader::list(std::string_view expected, OnItem&& on_item) {
  int c = peek_ws();
  if (c < 0) {
    fail_peek("EOF while parsing a value");
    return false;
  }
  if (c != '[') return invalid_type_here(expected);
  if (!enter()) return false;
  ++pos_;
  SeqAccess seq(*this);
  bool ok = true;
  for (;;) {
    Step s = seq.next(on_item);
    if (s == Step::end) break;
    if (s == Step::fail) {
      ok = false;
      break;
    }
  }
  leave();
  if (ok) ok = end_seq();
  else end_seq_effect();
  if (!ok) fix_position();
  return ok;
}

template <class OnMap>
bool Reader::object(std::string_view expected, OnMap&& on_map) {
  int c = peek_ws();
  if (c < 0) {
    fail_peek("EOF while parsing a value");
    return false;
  }
  if (c != '{') return invalid_type_here(expected);
  return record(expected, on_map, [](SeqAccess&) { return false; });
}

class ValueReader {
 public:
  ValueReader(const Value& v, std::optional<ReadError>& slot) : v_(v), error_(slot) {}

  bool string(std::string& out, std::string_view expected);
  bool boolean(bool& out, std::string_view expected);
  bool number(Number& out, std::string_view expected);
  bool option(bool& some) {
    some = !v_.is_null();
    return true;
  }
  bool any(Value& out) {
    out = v_;
    normalize(out);
    return true;
  }
  bool content(Value& out) {
    out = v_;
    return true;
  }
  bool skip() { return true; }

  class MapAccess {
   public:
    MapAccess(const Value::Object& o, std::optional<ReadError>& slot) : o_(o), error_(slot) {}
    Step next_key(std::string_view& key) {
      if (i_ >= o_.size()) return Step::end;
      key = o_[i_].first;
      return Step::item;
    }
    template <class Fn>
    bool value(Fn&& fn) {
      ValueReader child(o_[i_++].second, error_);
      return fn(child);
    }
    bool skip_value() {
      ++i_;
      return true;
    }
    void fail(std::string message) { error_ = ReadError{std::move(message)}; }

   private:
    const Value::Object& o_;
    std::optional<ReadError>& error_;
    std::size_t i_ = 0;
  };

  class SeqAccess {
   public:
    SeqAccess(const Value::Array& a, std::optional<ReadError>& slot) : a_(a), error_(slot) {}
    template <class Fn>
    Step next(Fn&& fn) {
      if (i_ >= a_.size()) return Step::end;
      ValueReader child(a_[i_++], error_);
      return fn(child) ? Step::item : Step::fail;
    }
    void fail(std::string message) { error_ = ReadError{std::move(message)}; }
    std::size_t consumed() const { return i_; }
    std::size_t size() const { return a_.size(); }

   private:
    const Value::Array& a_;
    std::optional<ReadError>& error_;
    std::size_t i_ = 0;
  };

  template <class OnMap, class OnSeq>
  bool record(std::string_view expected, OnMap&& on_map, OnSeq&& on_seq) {
    if (const auto* o = v_.as_object()) {
      MapAccess map(*o, error_);
      return on_map(map);
    }
    if (const auto* a = v_.as_array()) {
      SeqAccess seq(*a, error_);
      if (!on_seq(seq)) return false;
      if (seq.consumed() < seq.size()) {
        fail_raw(msg::invalid_length(seq.size(), msg::elements_in_sequence(seq.consumed())));
        return false;
      }
      return true;
    }
    return invalid_type(expected);
  }

  template <class OnMap>
  bool object(std::string_view expected, OnMap&& on_map) {
    const auto* o = v_.as_object();
    if (!o) return invalid_type(expected);
    MapAccess map(*o, error_);
    return on_map(map);
  }

  template <class OnItem>
  bool list(std::string_view expected, OnItem&& on_item) {
    const auto* a = v_.as_array();
    if (!a) return invalid_type(expected);
    for (const Value& e : *a) {
      ValueReader child(e, error_);
      if (!on_item(child)) return false;
    }
    return true;
  }

  void fail_raw(std::string message) { error_ = ReadError{std::move(message)}; }
  void fail_after(std::string message) { fail_raw(std::move(message)); }
  std::optional<ReadError>& error_slot() { return error_; }

 private:
  bool invalid_type(std::string_view expected) {
    fail_raw(msg::invalid_type(msg::found(v_), expected));
    return false;
  }

  const Value& v_;
  std::optional<ReadError>& error_;
};

}  // namespace tw::json
