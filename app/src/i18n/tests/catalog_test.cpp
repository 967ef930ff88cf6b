#include "i18n/i18n.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "platform/fake_ui_language.h"
#include "platform/ui_language.h"
#include "tw/log.h"
#include "tw/testing/replace_log.h"

namespace {

using tarnwell::i18n::Catalog;
using tarnwell::i18n::Lang;

Catalog fixture() {
  auto en = tarnwell::i18n::parse_table(R"toml(
[strings]
greeting = "Hello"
only_en = "English only"
[plurals.files]
one = "{0} file"
other = "{0} files"
[plurals.only_en]
one = "{0} thing"
other = "{0} things"
[plurals.en_lacks_other]
one = "{0} one"
)toml");
  auto ru = tarnwell::i18n::parse_table(R"toml(
[strings]
greeting = "Привет"
[plurals.files]
one = "{0} файл"
few = "{0} файла"
other = "{0} файлов (other)"
[plurals.no_forms]
one = "{0} один"
)toml");
  EXPECT_TRUE(en && ru);
  return Catalog(std::move(*en), std::move(*ru));
}

class CaptureSink final : public tw::log::Sink {
 public:
  explicit CaptureSink(std::shared_ptr<std::vector<std::string>> lines) : lines_(std::move(lines)) {}
  void write(const tw::log::Record& r) override {
    lines_->push_back(std::string(tw::log::level_word(r.level)) + " " + std::string(r.target) +
                      ": " + std::string(r.message));
  }

 private:
  std::shared_ptr<std::vector<std::string>> lines_;
};

TEST(CatalogTest, TrFallsBackToEnglishThenToTheKey) {
  const Catalog catalog = fixture();
  EXPECT_EQ(catalog.tr(Lang::Ru, "greeting"), "Привет");
  EXPECT_EQ(catalog.tr(Lang::En, "greeting"), "Hello");
  EXPECT_EQ(catalog.tr(Lang::Ru, "only_en"), "English only");
  EXPECT_EQ(catalog.tr(Lang::Ru, "no_such_key"), "no_such_key");
  EXPECT_EQ(catalog.tr(Lang::En, "Greeting"), "Greeting");  // keys are case-sensitive
  // A hit is borrowed from the table, not copied.
  const std::string_view a = catalog.tr(Lang::Ru, "greeting");
  EXPECT_EQ(a.data(), catalog.tr(Lang::Ru, "greeting").data());
}

TEST(CatalogTest, MissingKeyIsLoggedAtDebugOnly) {
  auto lines = std::make_shared<std::vector<std::string>>();
  tw::log::replace_for_tests(std::make_unique<CaptureSink>(lines), tw::log::Level::Debug);
  const Catalog catalog = fixture();
  catalog.tr(Lang::Ru, "greeting");
  catalog.tr(Lang::Ru, "only_en");
  catalog.tr(Lang::En, "no_such_key");
  catalog.tr_plural(Lang::En, "no_such_plural", 3);  // plurals are never logged
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_EQ(lines->front(), "DEBUG tarnwell::i18n: missing i18n key no_such_key");
}

// One sink per test: a replaced sink is kept alive on purpose and would show as a leak.
TEST(CatalogTest, MissingKeyIsNotLoggedAtInfo) {
  auto lines = std::make_shared<std::vector<std::string>>();
  tw::log::replace_for_tests(std::make_unique<CaptureSink>(lines), tw::log::Level::Info);
  const Catalog catalog = fixture();
  EXPECT_EQ(catalog.tr(Lang::En, "no_such_key"), "no_such_key");
  EXPECT_TRUE(lines->empty());
}

TEST(CatalogTest, TrPluralFallbacks) {
  const Catalog catalog = fixture();
  struct Case {
    Lang lang;
    const char* key;
    std::int64_t n;
    const char* expected;
  };
  const Case cases[] = {
      {Lang::Ru, "files", 1, "1 файл"},
      {Lang::Ru, "files", 3, "3 файла"},
      // "many" is absent from this entry: its own "other", never English.
      {Lang::Ru, "files", 5, "5 файлов (other)"},
      // Russian lacks the key: the English entry with the Russian category ("few" → other).
      {Lang::Ru, "only_en", 2, "2 things"},
      {Lang::Ru, "only_en", 21, "21 thing"},
      // The entry lacks both the category and "other": the key itself.
      {Lang::Ru, "no_forms", 5, "no_forms"},
      {Lang::En, "en_lacks_other", 2, "en_lacks_other"},
      {Lang::En, "missing_everywhere", 1, "missing_everywhere"},
      {Lang::En, "files", -1, "-1 file"},
      {Lang::En, "files", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808 files"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(catalog.tr_plural(c.lang, c.key, c.n), c.expected) << c.key << " " << c.n;
  }
}

TEST(SystemLanguageTest, PrefersRussianWhenTheFirstLanguageIsRussian) {
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"RU-ru"}, true}, {{"ru-RU"}, true}, {{"RU"}, true},     {{"ru"}, true},
      {{"uk-UA", "ru-RU"}, false}, {{"en-US"}, false}, {{}, false}, {{"r"}, false},
      {{""}, false},
  };
  for (const auto& [languages, expected] : cases) {
    platform::FakeUiLanguages fake(languages);
    EXPECT_EQ(tarnwell::i18n::system_prefers_russian(fake), expected)
        << (languages.empty() ? "<none>" : languages.front());
  }
}

TEST(SystemLanguageTest, SettingChoosesTheLanguageElseTheSystem) {
  platform::FakeUiLanguages russian({"ru-RU"});
  platform::FakeUiLanguages english({"en-GB"});
  using tarnwell::i18n::lang_from_setting;
  EXPECT_EQ(lang_from_setting("en", russian), Lang::En);
  EXPECT_EQ(lang_from_setting("ru", english), Lang::Ru);
  EXPECT_EQ(lang_from_setting(std::nullopt, russian), Lang::Ru);
  EXPECT_EQ(lang_from_setting(std::nullopt, english), Lang::En);
  EXPECT_EQ(lang_from_setting("RU", english), Lang::En);  // only the exact stored values
  EXPECT_EQ(lang_from_setting("de", russian), Lang::Ru);
}

TEST(CatalogDeathTest, UnreadableTableEndsTheProgramNamingItsFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(tarnwell::i18n::load_catalog_or_die("[strings]\nk = \"v\"\n", "[strings\n"),
               "ru\\.toml");
  EXPECT_DEATH(tarnwell::i18n::load_catalog_or_die("k = ", "[strings]\n"), "en\\.toml");
}

}  // namespace
