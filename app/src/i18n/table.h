#pragma once
// One language's string table and the lookups over a pair of them (the language's own
// table with the English one behind it).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "i18n/lang.h"
#include "tw/result.h"

namespace tarnwell::i18n {

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

// Keyed by text, looked up by std::string_view without building a string.
template <class Value>
using StringMap = std::unordered_map<std::string, Value, StringHash, std::equal_to<>>;

struct Table {
  StringMap<std::string> strings;
  // Plural key → CLDR category ("one", "few", "many", "other") → text.
  StringMap<StringMap<std::string>> plurals;
};

// Reads a table from its TOML text: a [strings] table of texts and one [plurals.<key>]
// table of texts per plural key; either may be absent. Any other value type is an error.
tw::Result<Table> parse_table(std::string_view toml_text);

// The CLDR plural category of n in the language: "one"/"other" in English,
// "one"/"few"/"many" in Russian.
std::string_view plural_category(Lang lang, std::int64_t n);

class Catalog {
 public:
  Catalog(Table en, Table ru);

  // The language's text, else the English one, else the key itself (logged at Debug).
  std::string_view tr(Lang lang, std::string_view key) const;
  // The plural form of n with {0} filled in. The language's own entry is used when it has
  // the key (falling back to its "other", then to the key); English only when it lacks it.
  std::string tr_plural(Lang lang, std::string_view key, std::int64_t n) const;

  const Table& table(Lang lang) const { return lang == Lang::Ru ? ru_ : en_; }

 private:
  Table en_;
  Table ru_;
};

}  // namespace tarnwell::i18n
