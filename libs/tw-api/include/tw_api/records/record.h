#pragma once
// The operations every service record shares, given once for all of them. A record
// declares its fields with a tw::json field table (json_record) and derives from
// ApiRecord<Self>, or from WrittenRecord<Self> when the system writes it:
//
//   User::deserialize(text)          one whole document (answer data, a cache file,
//                                    mock data): only whitespace may follow the value
//   User::deserialize(reader, out)   one value at a reader's position
//   User::read_seq(reader, list)     a JSON array of the record
//   User::read_optional(reader, opt) null gives no value, anything else a record
//   User::serialize(user, out)       appends the compact written form
//
// Records are plain values; the readers and writers keep no state between calls.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tw/json/json.h"

namespace tw_api {

template <class T>
struct ApiRecord {
  static tw::json::Result<T> deserialize(std::string_view document) {
    return tw::json::from_json<T>(document);
  }
  template <class Src>
  static bool deserialize(Src& src, T& out) {
    return tw::json::read(src, out);
  }

  static tw::json::Result<std::vector<T>> read_seq(std::string_view document) {
    return tw::json::from_json<std::vector<T>>(document);
  }
  template <class Src>
  static bool read_seq(Src& src, std::vector<T>& out) {
    return tw::json::read(src, out);
  }

  static tw::json::Result<std::optional<T>> read_optional(std::string_view document) {
    return tw::json::from_json<std::optional<T>>(document);
  }
  template <class Src>
  static bool read_optional(Src& src, std::optional<T>& out) {
    return tw::json::read(src, out);
  }

  bool operator==(const ApiRecord&) const = default;
};

// Records with a local copy. The writer is pure: what must not be stored in the clear
// (the token, vless_uuid) is sealed by the local-state code on a copy, never here.
template <class T>
struct WrittenRecord : ApiRecord<T> {
  static void serialize(const T& value, std::string& out) { out += tw::json::to_json(value); }
  static std::string serialize(const T& value) { return tw::json::to_json(value); }

  bool operator==(const WrittenRecord&) const = default;
};

}  // namespace tw_api
