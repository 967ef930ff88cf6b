#pragma once
// Reader of the legacy binary country database (the IPv4 "country edition" .dat):
// a binary trie over the address bits whose leaves carry a country index.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tw/result.h"

namespace tw_engine::geo1_tool {

struct CountryRange {
  std::uint32_t start = 0;  // first address, host order
  std::uint32_t end = 0;    // last address, inclusive
  char code[2] = {0, 0};    // two upper-case letters; two zero bytes for none

  bool operator==(const CountryRange&) const = default;
};

// The two-letter code of a country index in the database, or "--" when the index has no
// country; an index beyond the table gives an empty view.
std::string_view country_code_of_index(std::uint32_t index);

// Every range of the trie, in address order, with touching ranges of one country merged.
// Leaves without a country are left out. Fails on a file that is not an IPv4 country
// database, a node beyond the file, or a trie deeper than 32 bits.
tw::Result<std::vector<CountryRange>> read_country_ranges(std::span<const std::uint8_t> dat);

}  // namespace tw_engine::geo1_tool
