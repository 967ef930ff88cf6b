#include <functional>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "platform/fake_sealer.h"
#include "store/atomic_file.h"
#include "store/config.h"
#include "store_test_support.h"

namespace {

using namespace tarnwell::store;
using namespace store_test;

Config full_record() {
  Config c;
  c.token = "tok-123";
  c.email = "user@example.com";
  c.selected_country = "DE";
  c.home_country = "RU";
  c.bypass_enabled = false;
  c.adblock = true;
  c.use_service = false;
  c.custom_domains = {"example.org", "intranet \"corp\""};
  c.custom_cidrs = {"10.0.0.0/8"};
  c.language = "ru";
  c.window = std::pair(1024.0f, 700.5f);
  c.recent_countries = {"DE", "NL"};
  c.device_id = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
  return c;
}

TEST(ConfigToml, FullRecordGolden) {
  EXPECT_EQ(config_to_toml(full_record()),
            "token = \"tok-123\"\n"
            "email = \"user@example.com\"\n"
            "selected_country = \"DE\"\n"
            "home_country = \"RU\"\n"
            "bypass_enabled = false\n"
            "adblock = true\n"
            "use_service = false\n"
            "custom_domains = [\n"
            "    \"example.org\",\n"
            "    \"intranet \\\"corp\\\"\",\n"
            "]\n"
            "custom_cidrs = [\"10.0.0.0/8\"]\n"
            "language = \"ru\"\n"
            "window = [\n"
            "    1024.0,\n"
            "    700.5,\n"
            "]\n"
            "recent_countries = [\n"
            "    \"DE\",\n"
            "    \"NL\",\n"
            "]\n"
            "device_id = \"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9\"\n");
  auto back = config_from_toml(config_to_toml(full_record()));
  ASSERT_TRUE(back) << back.error().report();
  EXPECT_EQ(*back, full_record());
}

TEST(ConfigToml, DefaultsWriteExactlyTheSixAlwaysPresentKeys) {
  EXPECT_EQ(config_to_toml(Config{}),
            "bypass_enabled = true\nadblock = false\nuse_service = true\ncustom_domains = []\n"
            "custom_cidrs = []\nrecent_countries = []\n");
  Config two;
  two.custom_cidrs = {"10.0.0.0/8", "192.168.0.0/16"};
  const std::string text = config_to_toml(two);
  EXPECT_NE(text.find("custom_cidrs = [\n    \"10.0.0.0/8\",\n    \"192.168.0.0/16\",\n]\n"), std::string::npos);
}

TEST(ConfigToml, AnyTomlReaderReadsOurText) {
  // An independent check of the layout: toml++ parses it into the same values.
  auto table = toml::parse(config_to_toml(full_record()));
  EXPECT_EQ(table["custom_domains"][1].value<std::string>(), "intranet \"corp\"");
  EXPECT_EQ(table["window"][1].value<double>(), 700.5);
  EXPECT_EQ(table["use_service"].value<bool>(), false);
}

TEST(ConfigToml, WrongTypesAndBadSyntaxAreErrors) {
  for (const char* text : {"adblock = \"x\"\n", "window = [1.0]\n", "window = [1.0, \"a\"]\n",
                           "custom_domains = \"a\"\n", "custom_domains = [1]\n", "token = 5\n", "adblock = \n"}) {
    EXPECT_FALSE(config_from_toml(text)) << text;
  }
  auto unknown = config_from_toml("future_key = 1\nadblock = true\nwindow = [800, 600]\n");
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->adblock);
  EXPECT_EQ(unknown->window, std::pair(800.0f, 600.0f));
}

TEST(ConfigFile, MissingFileGivesDefaultsSilently) {
  TempDir dir;
  Lines& lines = Lines::install();
  auto sealer = platform::make_fake_sealer();
  EXPECT_EQ(load_config_from(dir.path() / "config.toml", *sealer), Config{});
  EXPECT_TRUE(lines.take().empty());
}

TEST(ConfigFile, UnreadableFileGivesDefaultsOneWarnAndIsKeptAsBad) {
  TempDir dir;
  Lines& lines = Lines::install();
  auto sealer = platform::make_fake_sealer();
  const auto path = dir.path() / "config.toml";
  write(path, "token = \"keep-me\"\nadblock = \"x\"\n");
  EXPECT_EQ(load_config_from(path, *sealer), Config{});
  const auto logged = lines.take();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1], "INFO tarnwell::store: kept the unreadable settings as config.toml.bad");
  EXPECT_EQ(logged[0], "WARN tarnwell::store: config.toml unreadable, using defaults: invalid type for `adblock`, expected a boolean");
  EXPECT_EQ(read(dir.path() / "config.toml.bad"), "token = \"keep-me\"\nadblock = \"x\"\n");
  EXPECT_FALSE(fs::exists(path));
  save_config_to(path, Config{}, *sealer);
  EXPECT_EQ(read(dir.path() / "config.toml.bad"), "token = \"keep-me\"\nadblock = \"x\"\n");
}

#if !defined(_WIN32)
TEST(ConfigFile, SettingsThatCannotBeReadAreRenamedToBadBeforeTheNextSave) {
  for (const auto& c : unreadable_files(kSettingsFileLimit)) {
    TempDir dir;
    Lines& lines = Lines::install();
    auto sealer = platform::make_fake_sealer();
    const auto path = dir.path() / "config.toml";
    c.plant(path);
    const auto mode = mode_of(path);
    EXPECT_EQ(load_config_from(path, *sealer), Config{}) << c.what;
    const auto logged = lines.take();
    ASSERT_EQ(logged.size(), 2u) << c.what;
    EXPECT_EQ(logged[0].rfind("WARN tarnwell::store: config.toml unreadable, using defaults: ", 0), 0u) << logged[0];
    EXPECT_NE(logged[0].find(c.reason), std::string::npos) << logged[0];
    EXPECT_EQ(logged[1], "INFO tarnwell::store: kept the unreadable settings as config.toml.bad");
    EXPECT_EQ(mode_of(dir.path() / "config.toml.bad"), mode) << c.what;
    save_config_to(path, Config{}, *sealer);
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir.path() / "config.toml.bad"))) << c.what;
  }
}
#endif

TEST(ConfigFile, TokenIsStoredSealedAndPlainTokensStillRead) {
  TempDir dir;
  auto sealer = platform::make_user_sealer(dir.path() / "sealing.key");
  const auto path = dir.path() / "config.toml";
  Config c = full_record();
  save_config_to(path, c, *sealer);
  const std::string text = read(path);
  EXPECT_EQ(text.find("tok-123"), std::string::npos);
  EXPECT_EQ(text.rfind("token = \"", 0), 0u);
  EXPECT_EQ(load_config_from(path, *sealer), c);
  EXPECT_FALSE(fs::exists(dir.path() / "config.toml.tmp"));

  write(path, "token = \"plain-old\"\n");
  EXPECT_EQ(load_config_from(path, *sealer).token, "plain-old");

#if !defined(_WIN32)  // DPAPI seals for the user, whatever the folder
  // Another key cannot unseal it, and the sealed text is never taken for a token.
  TempDir other;
  auto stranger = platform::make_user_sealer(other.path() / "sealing.key");
  save_config_to(path, c, *sealer);
  EXPECT_EQ(load_config_from(path, *stranger).token, std::nullopt);
#endif
}

TEST(ConfigFile, ATokenThatCannotBeSealedIsNeverWritten) {
  TempDir dir;
  Lines& lines = Lines::install();
  auto failing = platform::make_failing_sealer();
  const auto path = dir.path() / "config.toml";
  save_config_to(path, full_record(), *failing);
  const std::string text = read(path);
  EXPECT_EQ(text.find("tok-123"), std::string::npos);
  EXPECT_EQ(text.find("token"), std::string::npos);
  EXPECT_NE(text.find("email = "), std::string::npos);
  const auto logged = lines.take();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].find("tok-123"), std::string::npos);
}

TEST(ConfigFile, SaveFailureLogsOneError) {
  TempDir dir;
  Lines& lines = Lines::install();
  auto sealer = platform::make_fake_sealer();
  fs::create_directories(dir.path() / "config.toml" / "in-the-way");
  save_config_to(dir.path() / "config.toml", Config{}, *sealer);
  const auto logged = lines.take();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].rfind("ERROR tarnwell::store: saving config failed: ", 0), 0u) << logged[0];
}

TEST(RecentCountries, Table) {
  struct Case {
    std::vector<std::string> before;
    std::string code;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {{"NL", "DE", "FR"}, "DE", {"DE", "NL", "FR"}},
      {{}, "DE", {"DE"}},
      {{"DE"}, "de", {"de", "DE"}},
      {{"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"}, "K", {"K", "A", "B", "C", "D", "E", "F", "G", "H", "I"}},
      {{"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"}, "J", {"J", "A", "B", "C", "D", "E", "F", "G", "H", "I"}},
      {{"DE", "NL", "DE"}, "DE", {"DE", "NL"}},
  };
  for (const auto& c : cases) {
    Config config;
    config.recent_countries = c.before;
    push_recent_country(config, c.code);
    EXPECT_EQ(config.recent_countries, c.after) << c.code;
  }
}

TEST(DeviceId, FormatAndOnlyOnce) {
  Config config;
  ASSERT_TRUE(ensure_device_id(config));
  const std::string id = *config.device_id;
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[i], '-');
  for (char c : id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
  EXPECT_FALSE(ensure_device_id(config));
  EXPECT_EQ(config.device_id, id);
  Config other;
  ensure_device_id(other);
  EXPECT_NE(other.device_id, id);
}

}  // namespace
