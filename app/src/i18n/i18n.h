#pragma once
// UI texts in English and Russian from the tables built into the executable. No current
// language is kept here: every lookup takes it, and the GUI holds the current one.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/format.h"
#include "i18n/lang.h"
#include "i18n/table.h"

namespace platform {
class UiLanguages;
}

namespace tarnwell::i18n {

// The text of key in lang, else the English text, else the key itself. The result lives
// as long as the process (or, for a missing key, as long as the caller's key).
std::string_view tr(Lang lang, std::string_view key);
// The plural form of key for n, with {0} replaced by n in decimal.
std::string tr_plural(Lang lang, std::string_view key, std::int64_t n);
// format_placeholders over tr.
std::string tr_args(Lang lang, std::string_view key, std::initializer_list<std::string_view> args);
std::string tr_args(Lang lang, std::string_view key, const std::vector<std::string>& args);

// True when the first preferred UI language of the system starts with "ru" (any case).
bool system_prefers_russian();
bool system_prefers_russian(const platform::UiLanguages& languages);

// The UI language for a stored setting: "en" and "ru" name themselves; anything else,
// absent included, follows the system.
Lang lang_from_setting(std::optional<std::string_view> setting);
Lang lang_from_setting(std::optional<std::string_view> setting,
                       const platform::UiLanguages& languages);

// The process's tables, parsed on first use. A table that does not parse ends the program
// with a message naming its file.
const Catalog& catalog();
// Parses both tables or ends the program naming the file that failed.
Catalog load_catalog_or_die(std::string_view en_toml, std::string_view ru_toml);

// The tables as built into the executable.
std::string_view embedded_en_toml();
std::string_view embedded_ru_toml();

}  // namespace tarnwell::i18n
