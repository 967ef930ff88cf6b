#include "platform/ui_language.h"

namespace platform {
namespace {

// "ru_RU.UTF-8@euro" → "ru-RU"; "C", "POSIX" and empty texts name no language.
std::optional<std::string> locale_to_tag(std::string_view locale) {
  const auto cut = locale.find_first_of(".@");
  if (cut != std::string_view::npos) locale = locale.substr(0, cut);
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  std::string tag(locale);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

}  // namespace

std::vector<std::string> ui_languages_from_env(const EnvLookup& lookup) {
  std::vector<std::string> out;
  auto add = [&out](std::string_view locale) {
    if (auto tag = locale_to_tag(locale)) out.push_back(std::move(*tag));
  };
  if (auto language = lookup("LANGUAGE")) {
    std::string_view rest = *language;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      add(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = lookup(name)) add(*value);
  }
  return out;
}

}  // namespace platform
