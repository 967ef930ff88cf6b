#pragma once
// The debug form of declared types, for log lines: a record as `Name { field: value, ... }`
// in declaration order, texts quoted with escapes, lists in square brackets, optional
// values as Some(value) or None, a tagged enum as its alternative, a unit enum by its name
// in CamelCase. Fields declared .redacted() show <redacted> whatever they hold.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "tw/json/record.h"

namespace tw::json {

template <class T, class Enable = void>
struct Debug;

template <class T>
std::string debug(const T& v) {
  std::string out;
  Debug<T>::write(out, v);
  return out;
}

template <>
struct Debug<std::string> {
  static void write(std::string& out, const std::string& v) { out += msg::quoted(v); }
};
template <>
struct Debug<bool> {
  static void write(std::string& out, bool v) { out += v ? "true" : "false"; }
};
template <class I>
struct Debug<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static void write(std::string& out, I v) { out += std::to_string(v); }
};
template <>
struct Debug<double> {
  static void write(std::string& out, double v) { out += format_double(v); }
};
template <>
struct Debug<Value> {
  static void write(std::string& out, const Value& v) {
    Writer w;
    w.value(v);
    out += w.str();
  }
};
template <class T>
struct Debug<std::vector<T>> {
  static void write(std::string& out, const std::vector<T>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      Debug<T>::write(out, v[i]);
    }
    out += ']';
  }
};
template <class T>
struct Debug<std::optional<T>> {
  static void write(std::string& out, const std::optional<T>& v) {
    if (!v) {
      out += "None";
      return;
    }
    out += "Some(";
    Debug<T>::write(out, *v);
    out += ')';
  }
};

template <DeclaredRecord T>
struct Debug<T> {
  static void write(std::string& out, const T& v) {
    const auto& d = RecordCodec<T>::desc();
    out += d.debug_name;
    if constexpr (RecordCodec<T>::size() > 0) {
      out += " { ";
      bool first = true;
      std::apply([&](const auto&... f) { (one(out, v, f, first), ...); }, d.fields);
      out += " }";
    }
  }

 private:
  template <class F>
  static void one(std::string& out, const T& v, const F& f, bool& first) {
    if (!first) out += ", ";
    first = false;
    out += f.name;
    out += ": ";
    if (f.flags & flag::redacted) out += "<redacted>";
    else Debug<typename F::Member>::write(out, f.of(v));
  }
};

template <DeclaredTagged V>
struct Debug<V> {
  static void write(std::string& out, const V& v) {
    const variant_base_t<V>& b = v;
    std::visit([&](const auto& alt) { Debug<std::remove_cvref_t<decltype(alt)>>::write(out, alt); }, b);
  }
};

template <DeclaredEnum E>
struct Debug<E> {
  static void write(std::string& out, E v) {
    std::string_view name = Codec<E>::desc().names[static_cast<std::size_t>(v)];
    bool upper = true;
    for (char c : name) {
      if (c == '_') {
        upper = true;
        continue;
      }
      out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      upper = false;
    }
  }
};

}  // namespace tw::json
