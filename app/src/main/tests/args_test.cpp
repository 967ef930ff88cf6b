#include <cmath>

#include <gtest/gtest.h>

#include "main/args.h"

namespace {

using namespace tarnwell::main;

std::vector<std::string> argv(std::initializer_list<const char*> items) {
  return std::vector<std::string>(items.begin(), items.end());
}

TEST(ArgAfter, FirstOccurrenceAndLastPlace) {
  const auto args = argv({"--helper", "--ipc", "a", "--ipc", "b", "--token-file"});
  EXPECT_EQ(arg_after(args, "--ipc"), "a");
  EXPECT_EQ(arg_after(args, "--token-file"), std::nullopt);
  EXPECT_EQ(arg_after(args, "--parent-pid"), std::nullopt);
  EXPECT_EQ(arg_after(args, "--helper"), "--ipc");
}

TEST(ParseU32, Table) {
  const std::pair<std::optional<std::string>, std::optional<std::uint32_t>> cases[] = {
      {"42", 42u},           {"+42", 42u},        {"0", 0u},          {"4294967295", 4294967295u},
      {"4294967296", {}},    {"-1", {}},          {"x", {}},          {"", {}},
      {"+", {}},             {"++1", {}},         {" 1", {}},         {"1 ", {}},
      {"0x10", {}},          {std::nullopt, {}},  {"007", 7u},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_u32(text), expected) << text.value_or("<none>");
}

TEST(RoleOf, ExactFirstArgumentOnly) {
  EXPECT_EQ(role_of(argv({})), Role::Gui);
  EXPECT_EQ(role_of(argv({"--helper"})), Role::Helper);
  EXPECT_EQ(role_of(argv({"--service", "--owner-uid", "5"})), Role::Service);
  EXPECT_EQ(role_of(argv({"--cleanup"})), Role::Cleanup);
  EXPECT_EQ(role_of(argv({"--install-service"})), Role::InstallService);
  EXPECT_EQ(role_of(argv({"--uninstall-service"})), Role::UninstallService);
  EXPECT_EQ(role_of(argv({"--selftest-connect", "p.json"})), Role::SelftestConnect);
  EXPECT_EQ(role_of(argv({"--Helper"})), Role::Gui);
  EXPECT_EQ(role_of(argv({"--live", "--helper"})), Role::Gui);
}

TEST(GuiOptions, Defaults) {
  auto parsed = parse_gui_options(argv({}));
  ASSERT_TRUE(std::holds_alternative<LaunchOptions>(parsed));
  const auto& o = std::get<LaunchOptions>(parsed);
  EXPECT_EQ(o.screenshot, std::nullopt);
  EXPECT_EQ(o.screen, "home");
  EXPECT_EQ(o.width, 1120.0f);
  EXPECT_EQ(o.height, 760.0f);
  EXPECT_EQ(o.language, std::nullopt);
  EXPECT_FALSE(o.state_connected);
  EXPECT_EQ(o.chrome_kind, ChromeKind::Windows);
  EXPECT_FALSE(o.dark);
  EXPECT_FALSE(o.live);
  EXPECT_EQ(o.screenshot_options(), std::nullopt);
}

TEST(GuiOptions, ValuesAndTheirRules) {
  auto parsed = parse_gui_options(argv({"--screenshot", "out.png", "--screen", "servers", "--screen", "account",
                                        "--width", "800.5", "--height", "1e3", "--lang", "ru", "--state",
                                        "connected", "--chrome", "macos", "--theme", "dark", "--live"}));
  ASSERT_TRUE(std::holds_alternative<LaunchOptions>(parsed));
  const auto& o = std::get<LaunchOptions>(parsed);
  EXPECT_EQ(o.screen, "account");  // given twice: the later one
  EXPECT_EQ(o.width, 800.5f);
  EXPECT_EQ(o.height, 1000.0f);
  EXPECT_EQ(o.language, Language::Russian);
  EXPECT_EQ(o.chrome_kind, ChromeKind::Mac);
  EXPECT_TRUE(o.dark);
  auto shot = o.screenshot_options();
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->path, "out.png");
  EXPECT_EQ(shot->screen, "account");
  EXPECT_TRUE(shot->state_connected);
  EXPECT_TRUE(shot->live);
}

TEST(GuiOptions, WordTable) {
  struct Case {
    std::vector<std::string> args;
    ChromeKind chrome;
    std::optional<Language> language;
    bool dark;
    bool connected;
  };
  const Case cases[] = {
      {argv({"--chrome", "windows"}), ChromeKind::Windows, {}, false, false},
      {argv({"--chrome", "Windows"}), ChromeKind::Linux, {}, false, false},
      {argv({"--chrome", "mac"}), ChromeKind::Mac, {}, false, false},
      {argv({"--chrome", "linux"}), ChromeKind::Linux, {}, false, false},
      {argv({"--lang", "en"}), ChromeKind::Windows, Language::English, false, false},
      {argv({"--lang", "de"}), ChromeKind::Windows, {}, false, false},
      {argv({"--theme", "DARK"}), ChromeKind::Windows, {}, false, false},
      {argv({"--theme", "light"}), ChromeKind::Windows, {}, false, false},
      {argv({"--state", "Connected"}), ChromeKind::Windows, {}, false, false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_gui_options(c.args);
    ASSERT_TRUE(std::holds_alternative<LaunchOptions>(parsed)) << c.args[1];
    const auto& o = std::get<LaunchOptions>(parsed);
    EXPECT_EQ(o.chrome_kind, c.chrome) << c.args[1];
    EXPECT_EQ(o.language, c.language) << c.args[1];
    EXPECT_EQ(o.dark, c.dark) << c.args[1];
    EXPECT_EQ(o.state_connected, c.connected) << c.args[1];
  }
}

TEST(GuiOptions, ErrorsAndEarlyExits) {
  struct Case {
    std::vector<std::string> args;
    std::string outcome;  // "help", "version" or the error text
  };
  const Case cases[] = {
      {argv({"--width", "abc"}), "invalid float literal"},
      {argv({"--width", ""}), "cannot parse float from empty string"},
      {argv({"--width"}), "--width needs a value"},
      {argv({"--screen", "home", "--theme"}), "--theme needs a value"},
      {argv({"--bogus", "-h"}), "unknown argument --bogus"},
      {argv({"-h", "--bogus"}), "help"},
      {argv({"--help"}), "help"},
      {argv({"--width", "x", "--version"}), "invalid float literal"},
      {argv({"--version", "--width", "x"}), "version"},
      {argv({"--Helper"}), "unknown argument --Helper"},
      {argv({"--live", "--helper"}), "unknown argument --helper"},
      {argv({"--width", " 5"}), "invalid float literal"},
      {argv({"--width", "+"}), "invalid float literal"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_gui_options(c.args);
    std::string outcome = std::holds_alternative<PrintHelp>(parsed)      ? "help"
                          : std::holds_alternative<PrintVersion>(parsed) ? "version"
                          : std::holds_alternative<UsageError>(parsed)   ? std::get<UsageError>(parsed).text
                                                                         : "options";
    EXPECT_EQ(outcome, c.outcome) << c.args[0];
  }
}

TEST(ParseFloat, NumberReaderForms) {
  const std::pair<const char*, float> ok[] = {{"5", 5}, {"+5", 5}, {"-2.5", -2.5f}, {".5", 0.5f}, {"3.", 3},
                                              {"1e-60", 0}, {"inf", INFINITY}, {"1e60", INFINITY}};
  for (const auto& [text, value] : ok) {
    auto parsed = parse_float(text);
    ASSERT_TRUE(std::holds_alternative<float>(parsed)) << text;
    EXPECT_EQ(std::get<float>(parsed), value) << text;
  }
  EXPECT_TRUE(std::isnan(std::get<float>(parse_float("NaN"))));
  for (const char* bad : {"abc", "1,5", "0x10", "1e", "--1", "+-1"}) {
    EXPECT_TRUE(std::holds_alternative<UsageError>(parse_float(bad))) << bad;
  }
}

}  // namespace
