#pragma once
// A free JSON value (the payload of the envelope of any JSON value, analytics events,
// request bodies put together by hand). Integers keep their written kind: non-negative
// integers are unsigned, negative ones signed, everything else a double.
//
// Objects are a list of members. The reader of a free value keeps them sorted by key
// with the last of repeated keys winning; the writer always writes keys in ascending
// byte order, whatever order they were put in.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tw::json {

struct Value {
  using Array = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Object = std::vector<Member>;
  using Data = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string,
                            Array, Object>;

  Data data;

  Value() : data(nullptr) {}
  Value(std::nullptr_t) : data(nullptr) {}
  Value(bool b) : data(b) {}
  // Integers: negative ones held signed, the others unsigned, as the reader classifies them.
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  Value(I v)
      : data(v < 0 ? Data(static_cast<std::int64_t>(v)) : Data(static_cast<std::uint64_t>(v))) {}
  Value(double v) : data(v) {}
  Value(std::string s) : data(std::move(s)) {}
  Value(std::string_view s) : data(std::string(s)) {}
  Value(const char* s) : data(std::string(s)) {}
  Value(Array a) : data(std::move(a)) {}
  Value(Object o) : data(std::move(o)) {}

  static Value object() { return Value(Object{}); }
  static Value array() { return Value(Array{}); }

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
  bool is_object() const { return std::holds_alternative<Object>(data); }
  bool is_array() const { return std::holds_alternative<Array>(data); }
  const std::string* as_string() const { return std::get_if<std::string>(&data); }
  const bool* as_bool() const { return std::get_if<bool>(&data); }
  const std::uint64_t* as_u64() const { return std::get_if<std::uint64_t>(&data); }
  const std::int64_t* as_i64() const { return std::get_if<std::int64_t>(&data); }
  const double* as_f64() const { return std::get_if<double>(&data); }
  const Object* as_object() const { return std::get_if<Object>(&data); }
  Object* as_object() { return std::get_if<Object>(&data); }
  const Array* as_array() const { return std::get_if<Array>(&data); }
  Array* as_array() { return std::get_if<Array>(&data); }

  // Object helpers: set replaces a member of that key or adds one (a value that is not
  // an object becomes an empty one first); find returns null when absent or when the value
  // is not an object.
  Value& set(std::string key, Value v);
  const Value* find(std::string_view key) const;

  bool operator==(const Value&) const = default;
};

// Sorts an object's members by key, keeping the last of repeated keys; recursive.
void normalize(Value& v);
// The same for one object's own members.
void sort_members(Value::Object& members);

}  // namespace tw::json
