#include "i18n/table.h"

#include <fmt/format.h>

#include "i18n/format.h"
#include "i18n/toml_text.h"
#include "tw/log.h"

namespace tarnwell::i18n {
namespace {

tw::Result<StringMap<std::string>> read_texts(const toml::table& table, std::string_view where) {
  StringMap<std::string> out;
  for (auto&& [key, value] : table) {
    const auto* text = value.as_string();
    if (text == nullptr) {
      return tw::fail(fmt::format("{}.{} is not a string", where, key.str()));
    }
    out.emplace(std::string(key.str()), text->get());
  }
  return out;
}

}  // namespace

tw::Result<Table> parse_table(std::string_view toml_text) {
  const toml::table doc = TW_TRY(parse_toml(toml_text));

  Table out;
  if (const auto* node = doc.get("strings")) {
    const auto* strings = node->as_table();
    if (strings == nullptr) return tw::fail("strings is not a table");
    out.strings = TW_TRY(read_texts(*strings, "strings"));
  }
  if (const auto* node = doc.get("plurals")) {
    const auto* plurals = node->as_table();
    if (plurals == nullptr) return tw::fail("plurals is not a table");
    for (auto&& [key, value] : *plurals) {
      const auto* forms = value.as_table();
      if (forms == nullptr) return tw::fail(fmt::format("plurals.{} is not a table", key.str()));
      auto texts = TW_TRY(read_texts(*forms, fmt::format("plurals.{}", key.str())));
      out.plurals.emplace(std::string(key.str()), std::move(texts));
    }
  }
  return out;
}

std::string_view plural_category(Lang lang, std::int64_t n) {
  // Through unsigned arithmetic so that the most negative value has a magnitude too.
  const std::uint64_t m = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  if (lang == Lang::En) return m == 1 ? "one" : "other";
  const std::uint64_t mod10 = m % 10;
  const std::uint64_t mod100 = m % 100;
  if (mod10 == 1 && mod100 != 11) return "one";
  if (mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14)) return "few";
  return "many";
}

Catalog::Catalog(Table en, Table ru) : en_(std::move(en)), ru_(std::move(ru)) {}

std::string_view Catalog::tr(Lang lang, std::string_view key) const {
  if (auto it = table(lang).strings.find(key); it != table(lang).strings.end()) return it->second;
  if (auto it = en_.strings.find(key); it != en_.strings.end()) return it->second;
  TW_DEBUG("tarnwell::i18n", "missing i18n key {}", key);
  return key;
}

std::string Catalog::tr_plural(Lang lang, std::string_view key, std::int64_t n) const {
  const std::string_view category = plural_category(lang, n);
  const StringMap<std::string>* forms = nullptr;
  if (auto it = table(lang).plurals.find(key); it != table(lang).plurals.end()) {
    forms = &it->second;
  } else if (auto en = en_.plurals.find(key); en != en_.plurals.end()) {
    forms = &en->second;
  }

  std::string_view text = key;
  if (forms != nullptr) {
    if (auto it = forms->find(category); it != forms->end()) {
      text = it->second;
    } else if (auto other = forms->find("other"); other != forms->end()) {
      text = other->second;
    }
  }
  const std::string number = std::to_string(n);
  return format_placeholders(text, {std::string_view(number)});
}

}  // namespace tarnwell::i18n
