#include "i18n/i18n.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/ui_language.h"
#include "tw/log.h"

namespace tarnwell::i18n {
namespace {

Table parse_or_die(std::string_view text, std::string_view file_name) {
  auto table = parse_table(text);
  if (!table) {
    const std::string message =
        fmt::format("cannot read the built-in {}: {}", file_name, table.error().report());
    TW_ERROR("tarnwell::i18n", "{}", message);
    tw::log::flush();
    std::fprintf(stderr, "%s\n", message.c_str());
    std::abort();
  }
  return std::move(*table);
}

}  // namespace

Catalog load_catalog_or_die(std::string_view en_toml, std::string_view ru_toml) {
  Table en = parse_or_die(en_toml, "en.toml");
  Table ru = parse_or_die(ru_toml, "ru.toml");
  return Catalog(std::move(en), std::move(ru));
}

const Catalog& catalog() {
  // A function-local static: initialised once, other threads wait for it.
  static const Catalog tables = load_catalog_or_die(embedded_en_toml(), embedded_ru_toml());
  return tables;
}

std::string_view tr(Lang lang, std::string_view key) { return catalog().tr(lang, key); }

std::string tr_plural(Lang lang, std::string_view key, std::int64_t n) {
  return catalog().tr_plural(lang, key, n);
}

std::string tr_args(Lang lang, std::string_view key, std::initializer_list<std::string_view> args) {
  return format_placeholders(tr(lang, key), args);
}

std::string tr_args(Lang lang, std::string_view key, const std::vector<std::string>& args) {
  return format_placeholders(tr(lang, key), args);
}

bool system_prefers_russian(const platform::UiLanguages& languages) {
  const auto names = languages.preferred();
  if (names.empty()) return false;
  std::string first = names.front().substr(0, 2);
  for (char& c : first) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return first == "ru";
}

bool system_prefers_russian() { return system_prefers_russian(platform::system_ui_languages()); }

Lang lang_from_setting(std::optional<std::string_view> setting,
                       const platform::UiLanguages& languages) {
  if (setting == "en") return Lang::En;
  if (setting == "ru") return Lang::Ru;
  return system_prefers_russian(languages) ? Lang::Ru : Lang::En;
}

Lang lang_from_setting(std::optional<std::string_view> setting) {
  return lang_from_setting(setting, platform::system_ui_languages());
}

}  // namespace tarnwell::i18n
