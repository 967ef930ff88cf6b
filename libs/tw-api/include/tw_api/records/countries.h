#pragma once
// The country list (GET /v1/countries), also the local copy "countries.json" and the
// mock document of the screenshot mode.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tw_api/records/record.h"

namespace tw_api {

struct Country : WrittenRecord<Country> {
  std::string country;  // upper-case code as the service sends it
  bool is_premium = false;
  std::uint32_t server_count = 0;

  bool operator==(const Country&) const = default;
};

struct CountryListResponse : WrittenRecord<CountryListResponse> {
  std::vector<Country> countries;
  std::optional<std::string> default_country;

  bool operator==(const CountryListResponse&) const = default;
};

inline auto json_record(tw::json::tag<Country>) {
  using tw::json::field;
  return tw::json::record<Country>("Country", field("country", &Country::country).required(),
                                   field("is_premium", &Country::is_premium),
                                   field("server_count", &Country::server_count));
}

inline auto json_record(tw::json::tag<CountryListResponse>) {
  using tw::json::field;
  return tw::json::record<CountryListResponse>(
      "CountryListResponse", field("countries", &CountryListResponse::countries),
      field("default_country", &CountryListResponse::default_country));
}

}  // namespace tw_api
