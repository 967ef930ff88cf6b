#pragma once
// Which country is home, and the order in which a connect tries countries.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/config.h"

namespace tarnwell::routing {

// The region of the first preferred UI language: the first two-letter part after the
// language part, upper-cased ("sr-Latn-RS" gives RS; "es-419" gives none).
std::optional<std::string> locale_country(const std::vector<std::string>& languages);
// The same for the system's preferred UI languages.
std::optional<std::string> locale_country();

// The setting when it is 2 bytes long (upper-cased), else the locale's region, else "RU".
std::string home_country(const store::Config& config, const std::vector<std::string>& languages);
std::string home_country(const store::Config& config);

// Appends the code upper-cased unless it is empty or already listed.
void push_country_code(std::vector<std::string>& list, std::string_view code);

// first, second, then the others, without empties and repeats; at most 4.
std::vector<std::string> country_try_order(std::string_view first, const std::optional<std::string>& second,
                                           std::span<const std::string> others);

}  // namespace tarnwell::routing
