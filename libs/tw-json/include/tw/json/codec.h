#pragma once
// Codec<T>: how one C++ type is read and written. The kind of a field follows from its
// type:
//
//   std::string           text             "a string"
//   bool                  boolean          "a boolean"
//   std::int64_t          signed 64-bit    "i64"     (also i32, i16, i8)
//   std::uint64_t ...     unsigned         "u64", "u32", "u16", "u8"
//   double, float         64-, 32-bit float "f64", "f32"
//   std::map<std::string, T>  an object of T  "a map" (a repeated key keeps its last value)
//   std::vector<T>        list of T        "a sequence"
//   std::optional<T>      optional T       null reads as no value; else T's messages
//   tw::json::Value       any JSON value
//   a record, a tagged enum or a unit enum declared in record.h
//
// Each codec has `template <class Src> static bool read(Src&, T&)` (Src is Reader or
// ValueReader) and `static void write(Writer&, const T&)`.

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "tw/json/messages.h"
#include "tw/json/reader.h"
#include "tw/json/value.h"
#include "tw/json/writer.h"

namespace tw::json {

template <class T>
struct tag {};

template <class T, class Enable = void>
struct Codec;

template <>
struct Codec<std::string> {
  template <class Src>
  static bool read(Src& src, std::string& out) {
    return src.string(out, "a string");
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<bool> {
  template <class Src>
  static bool read(Src& src, bool& out) {
    return src.boolean(out, "a boolean");
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

namespace detail {
template <class I>
constexpr std::string_view int_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}
}  // namespace detail

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                 !std::is_same_v<I, char>>> {
  static constexpr std::string_view kName = detail::int_name<I>();

  template <class Src>
  static bool read(Src& src, I& out) {
    Number n;
    if (!src.number(n, kName)) return false;
    switch (n.kind) {
      case Number::Kind::non_negative:
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
          src.fail_after(msg::invalid_value(msg::found_unsigned(n.u), kName));
          return false;
        }
        out = static_cast<I>(n.u);
        return true;
      case Number::Kind::negative:
        if constexpr (std::is_signed_v<I>) {
          if (n.i >= static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
            out = static_cast<I>(n.i);
            return true;
          }
        }
        src.fail_after(msg::invalid_value(msg::found_signed(n.i), kName));
        return false;
      case Number::Kind::fraction: break;
    }
    src.fail_after(msg::invalid_type(msg::found_float(n.f), kName));
    return false;
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>) w.i64(v);
    else w.u64(v);
  }
};

template <>
struct Codec<double> {
  template <class Src>
  static bool read(Src& src, double& out) {
    Number n;
    if (!src.number(n, "f64")) return false;
    switch (n.kind) {
      case Number::Kind::non_negative: out = static_cast<double>(n.u); break;
      case Number::Kind::negative: out = static_cast<double>(n.i); break;
      case Number::Kind::fraction: out = n.f; break;
    }
    return true;
  }
  static void write(Writer& w, double v) { w.f64(v); }
};

template <>
struct Codec<float> {
  template <class Src>
  static bool read(Src& src, float& out) {
    double d = 0;
    Number n;
    if (!src.number(n, "f32")) return false;
    switch (n.kind) {
      case Number::Kind::non_negative: d = static_cast<double>(n.u); break;
      case Number::Kind::negative: d = static_cast<double>(n.i); break;
      case Number::Kind::fraction: d = n.f; break;
    }
    out = static_cast<float>(d);
    return true;
  }
  static void write(Writer& w, float v) { w.f64(static_cast<double>(v)); }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  template <class Src>
  static bool read(Src& src, std::map<std::string, T>& out) {
    out.clear();
    return src.object("a map", [&](auto& map) {
      std::string_view key;
      for (;;) {
        Step st = map.next_key(key);
        if (st == Step::fail) return false;
        if (st == Step::end) return true;
        T value{};
        std::string k(key);
        if (!map.value([&](auto& s) { return Codec<T>::read(s, value); })) return false;
        out.insert_or_assign(std::move(k), std::move(value));
      }
    });
  }
  static void write(Writer& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      Codec<T>::write(w, e);
    }
    w.end_object();
  }
};

template <>
struct Codec<Value> {
  template <class Src>
  static bool read(Src& src, Value& out) {
    return src.any(out);
  }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

template <class T>
struct Codec<std::vector<T>> {
  template <class Src>
  static bool read(Src& src, std::vector<T>& out) {
    out.clear();
    return src.list("a sequence", [&](auto& item) {
      T value{};  // read aside: std::vector<bool> has no element references
      if (!Codec<T>::read(item, value)) return false;
      out.push_back(std::move(value));
      return true;
    });
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

template <class T>
struct Codec<std::optional<T>> {
  template <class Src>
  static bool read(Src& src, std::optional<T>& out) {
    bool some = false;
    if (!src.option(some)) return false;
    if (!some) {
      out.reset();
      return true;
    }
    out.emplace();
    return Codec<T>::read(src, *out);
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) Codec<T>::write(w, *v);
    else w.null();
  }
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

}  // namespace tw::json
