#include "i18n/countries.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "i18n/toml_text.h"
#include "tw/log.h"

namespace tarnwell::i18n {
namespace {

std::string upper_ascii(std::string_view code) {
  std::string out(code);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

tw::Result<std::string> required_text(const toml::table& row, std::string_view code,
                                      std::string_view field) {
  const auto* value = row.get(field);
  if (value == nullptr || !value->is_string()) {
    return tw::fail(fmt::format("{}.{} is missing or not a string", code, field));
  }
  return value->as_string()->get();
}

}  // namespace

tw::Result<CountryTable> parse_countries(std::string_view toml_text) {
  const toml::table doc = TW_TRY(parse_toml(toml_text));
  CountryTable out;
  for (auto&& [key, value] : doc) {
    const auto* row = value.as_table();
    if (row == nullptr) return tw::fail(fmt::format("{} is not a table", key.str()));
    CountryInfo info;
    info.en = TW_TRY(required_text(*row, key.str(), "en"));
    info.ru = TW_TRY(required_text(*row, key.str(), "ru"));
    info.region = TW_TRY(required_text(*row, key.str(), "region"));
    out.emplace(std::string(key.str()), std::move(info));
  }
  return out;
}

const CountryTable& countries() {
  static const CountryTable table = [] {
    auto parsed = parse_countries(embedded_countries_toml());
    if (!parsed) {
      const std::string message = fmt::format("cannot read the built-in countries.toml: {}",
                                              parsed.error().report());
      TW_ERROR("tarnwell::i18n", "{}", message);
      tw::log::flush();
      std::fprintf(stderr, "%s\n", message.c_str());
      std::abort();
    }
    return std::move(*parsed);
  }();
  return table;
}

std::string country_name(std::string_view code, Lang lang) {
  std::string upper = upper_ascii(code);
  const auto& table = countries();
  auto it = table.find(upper);
  if (it == table.end()) return upper;
  return lang == Lang::Ru ? it->second.ru : it->second.en;
}

std::string_view country_region(std::string_view code) {
  const auto& table = countries();
  auto it = table.find(upper_ascii(code));
  if (it == table.end()) return "other";
  return it->second.region;
}

}  // namespace tarnwell::i18n
