#pragma once
// Builds the text of countries.toml from CLDR's territory names and region containment.

#include <filesystem>
#include <string>

#include "tw/result.h"

namespace tarnwell::countries {

// cldr_common is CLDR's "common" folder (main/en.xml, main/ru.xml and
// supplemental/supplementalData.xml under it). Fails when the data cannot be read or the
// result misses any of the rows and region counts the client relies on.
tw::Result<std::string> generate_countries_toml(const std::filesystem::path& cldr_common);

// The default location of Debian's unicode-cldr-core data.
inline constexpr const char* kDebianCldrCommon = "/usr/share/unicode/cldr/common";

}  // namespace tarnwell::countries
