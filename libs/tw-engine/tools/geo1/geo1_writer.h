#pragma once
// Encodes country ranges in the GEO1 layout: "GEO1", a big-endian record count, then
// ten bytes per record (start, end, two-letter country), sorted and non-overlapping.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "legacy_country_dat.h"
#include "tw/result.h"

namespace tw_engine::geo1_tool {

// Refuses records that are out of order, overlap, run backwards or carry a country that
// is neither two upper-case ASCII letters nor two zero bytes.
tw::Result<std::vector<std::uint8_t>> encode_geo1(std::span<const CountryRange> records);

// The ranges of the listed countries only, in their original order.
std::vector<CountryRange> keep_countries(std::span<const CountryRange> ranges,
                                         std::span<const std::string> codes);

// A C++ source defining `array_name` (in namespace `ns`) with the bytes, and
// `array_name`Size with their count.
std::string embed_as_cpp(std::span<const std::uint8_t> bytes, std::string_view ns,
                         std::string_view array_name, std::string_view origin);

}  // namespace tw_engine::geo1_tool
