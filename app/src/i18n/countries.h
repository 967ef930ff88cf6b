#pragma once
// Country display names and world regions from the country table built into the executable.

#include <map>
#include <string>
#include <string_view>

#include "i18n/lang.h"
#include "tw/result.h"

namespace tarnwell::i18n {

struct CountryInfo {
  std::string en;
  std::string ru;
  // "americas", "europe", "asia", "middle_east", "africa" or "oceania".
  std::string region;
};

// Upper-case two-letter code → entry, iterated in code order.
using CountryTable = std::map<std::string, CountryInfo, std::less<>>;

// The name of the country in lang; a code the table lacks comes back upper-cased.
std::string country_name(std::string_view code, Lang lang);
// The region of the country, or "other" for a code the table lacks.
std::string_view country_region(std::string_view code);
// The whole table, parsed on first use (a table that does not parse ends the program).
const CountryTable& countries();

// Reads the table's TOML text: code = { en = "...", ru = "...", region = "..." } per line.
tw::Result<CountryTable> parse_countries(std::string_view toml_text);

std::string_view embedded_countries_toml();

}  // namespace tarnwell::i18n
