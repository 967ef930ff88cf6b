#pragma once
// The wrapper of every service answer but the ad-block list: {ok, data, error}. No key
// is required in the object form; the positional form [ok, data, error] must hold the
// data element (null allowed). Envelope<JsonValue> reads any payload: the answers of the
// payload-less calls, and the error text of an answer whose status is not 2xx.

#include <optional>
#include <string>
#include <string_view>

#include "tw/json/json.h"

namespace tw_api {

using JsonValue = tw::json::Value;

template <class T>
struct Envelope {
  bool ok = false;
  std::optional<T> data;
  std::optional<std::string> error;

  // The whole body of an answer.
  static tw::json::Result<Envelope> from_json(std::string_view body) {
    return tw::json::from_json<Envelope>(body);
  }
  template <class Src>
  static bool deserialize(Src& src, Envelope& out) {
    return tw::json::read(src, out);
  }

  bool operator==(const Envelope&) const = default;
};

template <class T>
auto json_record(tw::json::tag<Envelope<T>>) {
  using tw::json::field;
  using E = Envelope<T>;
  return tw::json::record<E>("Envelope", field("ok", &E::ok),
                             field("data", &E::data).required_in_positional(),
                             field("error", &E::error));
}

}  // namespace tw_api
