#pragma once
// Declarative records. A record type describes its fields once, in declaration order,
// with a function found by argument-dependent lookup in the record's own namespace:
//
//   inline auto json_record(tw::json::tag<ProbeSpec>) {
//     using tw::json::field;
//     return tw::json::record<ProbeSpec>("ProbeSpec",
//         field("host", &ProbeSpec::host).required(),
//         field("port", &ProbeSpec::port).required(),
//         field("path", &ProbeSpec::path).required());
//   }
//
// A field names its storage by a member pointer, or by a function returning a reference
// to it (a captureless lambda with a unary +), see field() below.
//
// Field options:
//   .required()               absent key: "missing field `x`"; short positional form:
//                             "invalid length {i}, expected struct X with N elements"
//   .required_in_positional() absent key takes the default, but the positional form must
//                             hold the element (null allowed when the kind is optional)
//   .otherwise(v)             absent key (or element) gives v; without it the field keeps
//                             the value of a default-constructed record, so literal
//                             defaults usually live in the member initialisers
//   .skip_if_none()           an optional field without value is left out when written
//                             (otherwise null is written)
//   .redacted()               a secret: the debug form (debug.h) shows <redacted>
//   field<MyCodec>(...)       a field read and written by a codec of its own
//
// Tagged enums: a type deriving from std::variant<A...> whose alternatives are records
// (a record with no fields for a unit variant) is declared with its tag member and wire
// names, in the variant's order:
//
//   inline auto json_tagged(tw::json::tag<Undo>) {
//     return tw::json::tagged<Undo>("kind", "Undo", "cmd", "file", "sysctl", "route");
//   }
//
// Reading checks the tag as soon as it is read, keeps the other members as values and
// then reads the alternative from them (those errors carry no position of their own).
// Writing puts the tag first, then the alternative's fields.
//
// Unit enums (plain C++ enums 0..N-1) read from a name, or a one-member object whose
// value is null or {}:
//
//   inline auto json_enum(tw::json::tag<TunnelState>) {
//     return tw::json::names<TunnelState>("probing", "connected", "stopped", "failed");
//   }

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "tw/json/codec.h"

namespace tw::json {

namespace flag {
inline constexpr unsigned required = 1;
inline constexpr unsigned required_in_positional = 2;
inline constexpr unsigned skip_if_none = 4;
inline constexpr unsigned redacted = 8;
}  // namespace flag

template <class T, class M, class C>
struct Field {
  using Member = M;
  using Kind = C;

  std::string_view name;
  M T::*member = nullptr;
  M& (*accessor)(T&) = nullptr;  // instead of a member pointer
  unsigned flags = 0;
  std::optional<M> fallback;

  M& of(T& t) const { return member ? t.*member : accessor(t); }
  // Reading through an accessor never changes the record.
  const M& of(const T& t) const { return member ? t.*member : accessor(const_cast<T&>(t)); }

  Field required() const { return with(flag::required); }
  Field required_in_positional() const { return with(flag::required_in_positional); }
  Field skip_if_none() const { return with(flag::skip_if_none); }
  Field redacted() const { return with(flag::redacted); }
  Field otherwise(M value) const {
    Field f = *this;
    f.fallback = std::move(value);
    return f;
  }

 private:
  Field with(unsigned f) const {
    Field copy = *this;
    copy.flags |= f;
    return copy;
  }
};

template <class C = void, class T, class M>
Field<T, M, std::conditional_t<std::is_void_v<C>, Codec<M>, C>> field(std::string_view name,
                                                                      M T::*member) {
  return {name, member};
}

// A field whose storage is reached through a function, for storage that is no direct
// member: field("x", +[](Outer& o) -> std::string& { return o.inner.x; }).
template <class C = void, class T, class M>
Field<T, M, std::conditional_t<std::is_void_v<C>, Codec<M>, C>> field(std::string_view name,
                                                                      M& (*accessor)(T&)) {
  return {name, nullptr, accessor};
}

template <class T, class... F>
struct RecordDesc {
  std::string expecting;   // "struct X"
  std::string positional;  // "struct X with N elements"
  std::string debug_name;  // "X"; for "variant E::X" too
  std::tuple<F...> fields;
  std::array<std::string_view, sizeof...(F)> names;
};

// A record with a reader text of its own ("unit variant HelperCommand::Stop").
template <class T, class... F>
RecordDesc<T, F...> record_as(std::string expecting, F... fields) {
  constexpr std::size_t n = sizeof...(F);
  std::string positional = expecting + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
  std::size_t colons = expecting.rfind("::");
  std::size_t space = expecting.rfind(' ');
  std::size_t cut = colons != std::string::npos ? colons + 2 : (space != std::string::npos ? space + 1 : 0);
  std::string debug_name = expecting.substr(cut);
  return RecordDesc<T, F...>{std::move(expecting), std::move(positional), std::move(debug_name),
                             std::tuple<F...>(fields...), {fields.name...}};
}

// A record whose reader text is "struct " and the name.
template <class T, class... F>
RecordDesc<T, F...> record(std::string_view name, F... fields) {
  return record_as<T>("struct " + std::string(name), std::move(fields)...);
}

template <class T>
concept DeclaredRecord = requires { json_record(tag<T>{}); };

template <class T>
struct RecordCodec {
  static const auto& desc() {
    static const auto d = json_record(tag<T>{});
    return d;
  }
  static constexpr std::size_t size() {
    return std::tuple_size_v<std::remove_cvref_t<decltype(desc().fields)>>;
  }

  template <class Src>
  static bool read(Src& src, T& out) {
    const auto& d = desc();
    std::array<bool, size() + 1> seen{};
    return src.record(
        d.expecting,
        [&](auto& map) -> bool {
          std::string_view key;
          for (;;) {
            Step st = map.next_key(key);
            if (st == Step::fail) return false;
            if (st == Step::end) break;
            std::size_t i = find(key);
            if (i == size()) {
              if (!map.skip_value()) return false;
              continue;
            }
            if (seen[i]) {
              map.fail(msg::duplicate_field(d.names[i]));
              return false;
            }
            seen[i] = true;
            if (!map.value([&](auto& s) { return read_field(i, s, out); })) return false;
          }
          return finish_absent(out, seen, map, false);
        },
        [&](auto& seq) -> bool {
          for (std::size_t i = 0; i < size(); ++i) {
            Step st = seq.next([&](auto& s) { return read_field(i, s, out); });
            if (st == Step::fail) return false;
            if (st == Step::item) seen[i] = true;
            else if (!finish_absent_one(i, out, seq, true)) return false;
          }
          return true;
        });
  }

  static void write(Writer& w, const T& v) {
    w.begin_object();
    write_members(w, v);
    w.end_object();
  }

  static void write_members(Writer& w, const T& v) {
    std::apply([&](const auto&... f) { (write_one(w, v, f), ...); }, desc().fields);
  }

 private:
  static std::size_t find(std::string_view key) {
    const auto& names = desc().names;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == key) return i;
    }
    return names.size();
  }

  template <class Src>
  static bool read_field(std::size_t i, Src& src, T& out) {
    return read_field_at(i, src, out, std::make_index_sequence<size()>{});
  }
  template <class Src, std::size_t... I>
  static bool read_field_at(std::size_t i, Src& src, T& out, std::index_sequence<I...>) {
    bool ok = false;
    (void)((i == I ? (ok = read_one(std::get<I>(desc().fields), src, out), true) : false) || ...);
    return ok;
  }
  template <class F, class Src>
  static bool read_one(const F& f, Src& src, T& out) {
    return F::Kind::read(src, f.of(out));
  }

  template <class Access>
  static bool finish_absent(T& out, const std::array<bool, size() + 1>& seen, Access& access,
                            bool positional) {
    for (std::size_t i = 0; i < size(); ++i) {
      if (!seen[i] && !finish_absent_one(i, out, access, positional)) return false;
    }
    return true;
  }
  template <class Access>
  static bool finish_absent_one(std::size_t i, T& out, Access& access, bool positional) {
    return absent_at(i, out, access, positional, std::make_index_sequence<size()>{});
  }
  template <class Access, std::size_t... I>
  static bool absent_at(std::size_t i, T& out, Access& access, bool positional,
                        std::index_sequence<I...>) {
    (void)i, (void)out, (void)access, (void)positional;  // unused for a record without fields
    bool ok = true;
    (void)((i == I ? (ok = absent_one(I, std::get<I>(desc().fields), out, access, positional), true)
                   : false) ||
           ...);
    return ok;
  }
  template <class F, class Access>
  static bool absent_one(std::size_t index, const F& f, T& out, Access& access, bool positional) {
    unsigned need = flag::required | (positional ? flag::required_in_positional : 0);
    if (f.flags & need) {
      if (positional) access.fail(msg::invalid_length(index, desc().positional));
      else access.fail(msg::missing_field(f.name));
      return false;
    }
    if (f.fallback) f.of(out) = *f.fallback;
    return true;
  }

  template <class F>
  static void write_one(Writer& w, const T& v, const F& f) {
    const auto& m = f.of(v);
    if constexpr (is_optional<typename F::Member>::value) {
      if ((f.flags & flag::skip_if_none) && !m) return;
    }
    w.key(f.name);
    F::Kind::write(w, m);
  }
};

template <DeclaredRecord T>
struct Codec<T> : RecordCodec<T> {};

// ---- tagged enums ----

namespace detail {
template <class... A>
std::variant<A...> variant_base(const std::variant<A...>&);
}
template <class V>
using variant_base_t = decltype(detail::variant_base(std::declval<const V&>()));

template <class V, std::size_t K>
struct TaggedDesc {
  std::string_view tag;
  std::string expecting;  // "internally tagged enum X"
  std::array<std::string_view, K> names;
  std::string one_of;
};

template <class V, class... N>
TaggedDesc<V, sizeof...(N)> tagged(std::string_view tag, std::string_view type_name, N... names) {
  static_assert(sizeof...(N) == std::variant_size_v<variant_base_t<V>>,
                "one wire name per alternative");
  std::array<std::string_view, sizeof...(N)> list{std::string_view(names)...};
  return {tag, "internally tagged enum " + std::string(type_name), list, msg::expected_names(list)};
}

template <class T>
concept DeclaredTagged = requires { json_tagged(tag<T>{}); };

template <class V>
struct TaggedCodec {
  using Base = variant_base_t<V>;
  static constexpr std::size_t K = std::variant_size_v<Base>;

  static const auto& desc() {
    static const auto d = json_tagged(tag<V>{});
    return d;
  }

  template <class Src>
  static bool read(Src& src, V& out) {
    const auto& d = desc();
    std::size_t which = K;
    Value rest;
    bool ok = src.record(
        d.expecting,
        [&](auto& map) -> bool {
          Value::Object members;
          std::string_view key;
          for (;;) {
            Step st = map.next_key(key);
            if (st == Step::fail) return false;
            if (st == Step::end) break;
            if (key == d.tag) {
              if (which != K) {
                map.fail(msg::duplicate_field(d.tag));
                return false;
              }
              if (!map.value([&](auto& s) { return read_tag(s, which); })) return false;
              continue;
            }
            members.emplace_back(std::string(key), Value());
            if (!map.value([&](auto& s) { return s.content(members.back().second); })) return false;
          }
          if (which == K) {
            map.fail(msg::missing_field(d.tag));
            return false;
          }
          rest = Value(std::move(members));
          return true;
        },
        [&](auto& seq) -> bool {
          Step st = seq.next([&](auto& s) { return read_tag(s, which); });
          if (st == Step::fail) return false;
          if (st == Step::end) {
            seq.fail(msg::invalid_length(0, d.expecting));
            return false;
          }
          Value::Array items;
          for (;;) {
            Value item;
            st = seq.next([&](auto& s) { return s.content(item); });
            if (st == Step::fail) return false;
            if (st == Step::end) break;
            items.push_back(std::move(item));
          }
          rest = Value(std::move(items));
          return true;
        });
    if (!ok) return false;
    ValueReader members(rest, src.error_slot());
    return read_alternative(which, members, out, std::make_index_sequence<K>{});
  }

  static void write(Writer& w, const V& v) {
    const Base& b = v;
    w.begin_object();
    w.key(desc().tag);
    w.string(desc().names[b.index()]);
    std::visit([&](const auto& alt) { Codec<std::remove_cvref_t<decltype(alt)>>::write_members(w, alt); },
               b);
    w.end_object();
  }

 private:
  template <class Src>
  static bool read_tag(Src& s, std::size_t& which) {
    std::string name;
    if (!s.string(name, "variant identifier")) return false;
    const auto& names = desc().names;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        which = i;
        return true;
      }
    }
    s.fail_after(msg::unknown_variant(name, desc().one_of));
    return false;
  }

  template <std::size_t... I>
  static bool read_alternative(std::size_t which, ValueReader& members, V& out,
                               std::index_sequence<I...>) {
    bool ok = false;
    (void)((which == I ? (ok = read_as<I>(members, out), true) : false) || ...);
    return ok;
  }
  template <std::size_t I>
  static bool read_as(ValueReader& members, V& out) {
    Base& b = out;
    auto& alt = b.template emplace<I>();
    return Codec<std::variant_alternative_t<I, Base>>::read(members, alt);
  }
};

template <DeclaredTagged V>
struct Codec<V> : TaggedCodec<V> {};

// ---- unit enums ----

template <class E, std::size_t K>
struct EnumNames {
  std::array<std::string_view, K> names;
  std::string one_of;
};

template <class E, class... N>
EnumNames<E, sizeof...(N)> names(N... n) {
  std::array<std::string_view, sizeof...(N)> list{std::string_view(n)...};
  return {list, msg::expected_names(list)};
}

template <class E>
concept DeclaredEnum = std::is_enum_v<E> && requires { json_enum(tag<E>{}); };

template <DeclaredEnum E>
struct Codec<E> {
  static const auto& desc() {
    static const auto d = json_enum(tag<E>{});
    return d;
  }

  template <class Src>
  static bool read(Src& src, E& out) {
    Value v;
    if (!src.content(v)) return false;
    if (const auto* s = v.as_string()) return by_name(src, *s, out);
    if (const auto* o = v.as_object()) {
      if (o->size() != 1) {
        src.fail_after(msg::invalid_value("map", "map with a single key"));
        return false;
      }
      if (!by_name(src, o->front().first, out)) return false;
      const Value& unit = o->front().second;
      const auto* inner = unit.as_object();
      if (unit.is_null() || (inner && inner->empty())) return true;
      src.fail_after(msg::invalid_type(msg::found(unit), "unit"));
      return false;
    }
    src.fail_after(msg::invalid_type(msg::found(v), "string or map"));
    return false;
  }

  static void write(Writer& w, E v) { w.string(desc().names[static_cast<std::size_t>(v)]); }

 private:
  template <class Src>
  static bool by_name(Src& src, std::string_view name, E& out) {
    const auto& names = desc().names;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        out = static_cast<E>(i);
        return true;
      }
    }
    src.fail_after(msg::unknown_variant(name, desc().one_of));
    return false;
  }
};

}  // namespace tw::json
