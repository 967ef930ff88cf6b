#pragma once
// The user's preferred UI languages, as the system reports them.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class UiLanguages {
 public:
  virtual ~UiLanguages() = default;
  // Language names, most preferred first ("ru-RU", "en"); empty when the system names none.
  virtual std::vector<std::string> preferred() const = 0;
};

// The system's list: GetUserPreferredUILanguages on Windows; here the entries of LANGUAGE
// (colon-separated), then LC_ALL, LC_MESSAGES and LANG, each locale written as a language
// tag ("ru_RU.UTF-8" gives "ru-RU"); the C and POSIX locales name no language.
const UiLanguages& system_ui_languages();

// The same rule over any variable lookup, so the reading is testable without touching
// the process environment.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::vector<std::string> ui_languages_from_env(const EnvLookup& lookup);

}  // namespace platform
