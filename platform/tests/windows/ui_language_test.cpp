// The preferred UI languages as Windows lists them.
#include "platform/ui_language.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "../../windows/file_support.h"

namespace {

// Checks that the first language platform::system_ui_languages reports is the user's default UI
// language, and that no entry is empty or holds a zero character.
TEST(WinUiLanguage, FirstPreferredIsTheUsersDefaultUiLanguage) {
  const auto languages = platform::system_ui_languages().preferred();
  ASSERT_FALSE(languages.empty());
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  // The count returned includes the terminating zero, and 0 means failure.
  ASSERT_GT(::LCIDToLocaleName(MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0),
            0);
  EXPECT_EQ(languages.front(), platform::win::to_utf8(name));
  for (const auto& language : languages) {
    EXPECT_FALSE(language.empty());
    EXPECT_EQ(language.find('\0'), std::string::npos);
  }
}

}  // namespace
