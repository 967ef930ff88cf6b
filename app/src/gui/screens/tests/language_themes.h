#pragma once
// The four language and theme pairs a screen's goldens come in: English and Russian, light and dark.
#include <gtest/gtest.h>

#include <string>

#include "i18n/lang.h"

namespace tarnwell::gui::testing {

struct LanguageTheme {
  bool dark;
  i18n::Lang lang;
  // "en-light", "ru-dark", …: the end of a golden's name.
  std::string suffix() const {
    return std::string(lang == i18n::Lang::Ru ? "ru" : "en") + (dark ? "-dark" : "-light");
  }
};

inline auto every_language_theme() {
  return ::testing::Values(LanguageTheme{false, i18n::Lang::En}, LanguageTheme{true, i18n::Lang::En},
                           LanguageTheme{false, i18n::Lang::Ru}, LanguageTheme{true, i18n::Lang::Ru});
}

// The test name of a pair ("enlight").
inline std::string language_theme_name(const ::testing::TestParamInfo<LanguageTheme>& info) {
  std::string s = info.param.suffix();
  std::erase(s, '-');
  return s;
}

}  // namespace tarnwell::gui::testing
