/*
 * Checks how locale variables become an ordered list of language tags. The parsing cases go
 * through read(), which hands ui_languages_from_env a map in place of the real environment, so
 * they leave the process untouched. The last test changes the real variables for
 * system_ui_languages() and puts them back at its end.
 */
#include "platform/fake_ui_language.h"
#include "platform/ui_language.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace {

// A name absent from the map gives nullopt, while one mapped to "" gives an empty string, so unset
// and set-but-empty can be tested apart.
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
  // LANGUAGE comes first and is split at its colon into two entries; LC_ALL, LC_MESSAGES and LANG
  // then add one each. On the way ru_RU turns into ru-RU and the .UTF-8 suffix is dropped.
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

namespace {

TEST(UiLanguageTest, SystemListReadsTheProcessEnvironment) {
  const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    // The value is copied before the unsetenv, since getenv's pointer may not survive a change;
    // nullopt remembers that the variable was unset.
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    ::unsetenv(name);
  }
  ::setenv("LC_MESSAGES", "ru_RU.UTF-8", 1);
  ::setenv("LANG", "en_US.UTF-8", 1);
  EXPECT_EQ(platform::system_ui_languages().preferred(), (List{"ru-RU", "en-US"}));
  for (std::size_t i = 0; i < std::size(names); ++i) {
    if (saved[i]) {
      ::setenv(names[i], saved[i]->c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
}

}  // namespace
