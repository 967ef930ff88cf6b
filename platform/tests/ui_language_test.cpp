#include "platform/ui_language.h"

#include <gtest/gtest.h>

#include <map>

namespace {

std::vector<std::string> read(std::map<std::string, std::string> env) {
  return platform::ui_languages_from_env(
      [&env](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(std::string(name));
        if (it == env.end()) return std::nullopt;
        return it->second;
      });
}

using List = std::vector<std::string>;

TEST(UiLanguageTest, ReadsVariablesInPriorityOrder) {
  EXPECT_EQ(read({{"LANG", "en_US.UTF-8"},
                  {"LC_MESSAGES", "de_DE.UTF-8"},
                  {"LC_ALL", "fr_FR"},
                  {"LANGUAGE", "ru_RU:uk"}}),
            (List{"ru-RU", "uk", "fr-FR", "de-DE", "en-US"}));
  EXPECT_EQ(read({{"LANG", "ru_RU.UTF-8"}}), (List{"ru-RU"}));
  EXPECT_EQ(read({{"LC_MESSAGES", "sr_RS@latin"}, {"LANG", "C.UTF-8"}}), (List{"sr-RS"}));
}

TEST(UiLanguageTest, LocalesWithoutLanguageAreSkipped) {
  EXPECT_EQ(read({}), List{});
  EXPECT_EQ(read({{"LANGUAGE", ""}, {"LC_ALL", "C"}, {"LANG", "POSIX"}}), List{});
  EXPECT_EQ(read({{"LANGUAGE", "::ru:"}}), (List{"ru"}));
}

TEST(UiLanguageTest, FakeReturnsWhatTheTestSet) {
  platform::FakeUiLanguages fake({"ru-RU"});
  EXPECT_EQ(fake.preferred(), (List{"ru-RU"}));
  fake.set({});
  EXPECT_EQ(fake.preferred(), List{});
}

}  // namespace
