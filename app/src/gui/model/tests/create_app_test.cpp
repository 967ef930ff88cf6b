/*
 * Checks what create_app does before the first frame: read the stored settings, choose the
 * language, start the backend and queue the start-up commands. FakeWorld supplies the stored file,
 * the environment and the services, and records starts, saves and commands. Screenshot mode
 * changes these steps, so it has a test of its own. The last test goes on to the frames after the
 * start and the moment a browser sign-in shows the window.
 */
#include <gtest/gtest.h>

#include "harness.h"
#include "tw/testing/log_lines.h"

namespace tarnwell::gui::testing {
namespace {

// The order of the commands is fixed, with the test sign-in last.
TEST(CreateApp, StartUpCommandsInOrderAndTestLoginNeverLogged) {
  auto& log = tw::testing::LogLines::install(tw::log::Level::Trace);
  FakeWorld w;
  store::Config c;
  c.token = "tok";
  c.home_country = "de";
  c.use_service = false;
  w.stored = c;
  // The value is split at its first colon, so the password keeps its own: "pa:ss:word".
  w.env["TARNWELL_TEST_LOGIN"] = "me@example.com:pa:ss:word";
  auto app = create_app(w.services(), std::nullopt, std::nullopt, ChromeStyle::MacOs);
  ASSERT_EQ(w.starts.size(), 1u);
  EXPECT_EQ(w.starts[0].token, "tok");
  EXPECT_EQ(w.starts[0].language, "en");
  EXPECT_EQ(w.starts[0].device_id, "11111111-2222-4333-8444-555555555555");
  // A new device id is saved before the backend starts.
  ASSERT_EQ(w.saves.size(), 1u);
  EXPECT_EQ(w.saves[0].device_id, w.starts[0].device_id);
  EXPECT_EQ(w.use_service_flags, (std::vector<bool>{false}));
  EXPECT_EQ(app->chrome_style, ChromeStyle::MacOs);

  auto sent = w.sent();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0], backend::BackendCommand(cmd::LoadCountries{}));
  EXPECT_EQ(sent[1], backend::BackendCommand(cmd::RefreshAccount{}));
  EXPECT_EQ(sent[2], backend::BackendCommand(cmd::CheckUpdate{}));
  // The stored code "de" is turned into upper case for the request.
  EXPECT_EQ(sent[3], backend::BackendCommand(cmd::RefreshRoutingList{"DE", false}));
  EXPECT_EQ(sent[4], backend::BackendCommand(cmd::SignIn{"me@example.com", "pa:ss:word", false}));
  EXPECT_EQ(app->signin_email, "me@example.com");
  EXPECT_EQ(app->signin_password, "pa:ss:word");
  EXPECT_TRUE(app->signin_busy);
  // The log was captured at Trace level, so the most detailed lines are searched too, and a part
  // of the password is enough to fail.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("pa:ss"), std::string::npos) << line;
}

TEST(CreateApp, TestLoginValuesThatStartNoSignIn) {
  // One value has no colon, and two have one but are not valid UTF-8. None may stop the ordinary
  // start-up, so the four usual commands still go out.
  for (std::string value : {std::string("no-colon"), std::string("bad\xff:utf8"), std::string("a\xc0\xaf:b")}) {
    FakeWorld w;
    w.env["TARNWELL_TEST_LOGIN"] = value;
    auto app = create_app(w.services(), std::nullopt, i18n::Lang::En, ChromeStyle::Windows);
    EXPECT_EQ(w.sent_kinds(),
              (std::vector<std::string>{"LoadCountries", "RefreshAccount", "CheckUpdate", "RefreshRoutingList"}))
        << value;
    EXPECT_FALSE(app->signin_busy);
  }
}

// The option wins over the setting, and the setting over the system. Only exact codes count: "de"
// falls through to the system's choice, and so does "RU", which gives English here because the
// system does not prefer Russian.
TEST(CreateApp, LanguageChoice) {
  struct Case {
    std::optional<i18n::Lang> option;
    std::optional<std::string> setting;
    bool system_ru;
    i18n::Lang expected;
  };
  const Case cases[] = {
      {i18n::Lang::Ru, "en", false, i18n::Lang::Ru},
      {std::nullopt, "en", true, i18n::Lang::En},
      {std::nullopt, "ru", false, i18n::Lang::Ru},
      {std::nullopt, "de", true, i18n::Lang::Ru},
      {std::nullopt, "RU", false, i18n::Lang::En},
      {std::nullopt, std::nullopt, false, i18n::Lang::En},
  };
  for (const auto& c : cases) {
    FakeWorld w;
    store::Config cfg;
    cfg.language = c.setting;
    w.stored = cfg;
    auto s = w.services();
    s.system_prefers_russian = [&] { return c.system_ru; };
    auto app = create_app(std::move(s), std::nullopt, c.option, ChromeStyle::Windows);
    EXPECT_EQ(app->ui_language, c.expected) << c.setting.value_or("-");
    EXPECT_EQ(w.starts.at(0).language, c.expected == i18n::Lang::Ru ? "ru" : "en");
  }
}

TEST(CreateApp, ScreenshotModes) {
  {
    FakeWorld w;
    store::Config cfg;
    cfg.token = "from-file";
    w.stored = cfg;
    int fixtures = 0;
    auto s = w.services();
    // Stands in for the stored file and the backend, so the picture does not depend on the
    // machine.
    s.mock_data = [&](App& app, std::string_view screen, bool connected) {
      ++fixtures;
      EXPECT_EQ(screen, "servers");
      EXPECT_TRUE(connected);
      app.config.token = "fixture";
    };
    ScreenshotOptions shot;
    shot.screen = "servers";
    shot.connected = true;
    auto app = create_app(std::move(s), shot, std::nullopt, ChromeStyle::Windows);
    EXPECT_EQ(fixtures, 1);
    EXPECT_TRUE(w.starts.empty());
    EXPECT_FALSE(app->backend);
    EXPECT_EQ(app->config.token, "fixture");  // the file was not read
    // Connecting and disconnecting must work on the shown state with no backend behind it, and
    // must not write settings.
    app->toggle_connection();
    app->toggle_connection();
    app->logic();
    EXPECT_TRUE(w.saves.empty());
    EXPECT_EQ(w.tray.record().creates, 0);
  }
  {
    FakeWorld w;
    ScreenshotOptions shot;
    // A live picture does start the backend and queues the four usual commands, but still leaves
    // the settings file alone.
    shot.live = true;
    auto app = create_app(w.services(), shot, std::nullopt, ChromeStyle::Windows);
    EXPECT_EQ(w.starts.size(), 1u);
    EXPECT_TRUE(w.new_device_id);
    EXPECT_TRUE(w.saves.empty());  // the new device id is not saved
    EXPECT_EQ(w.sent().size(), 4u);
  }
}

// Compares two completed sign-ins; the one that waited for the browser brings the window forward.
TEST(Logic, BrowserSignInCompletingShowsTheWindowOnlyThen) {
  FakeWorld w;
  auto app = create_app(w.services(), std::nullopt, i18n::Lang::En, ChromeStyle::Windows);
  app->logic();
  const int after_tray = w.windows_shown;
  w.post(ev::SignedIn{"t1", "x@example.com"});
  app->logic();
  EXPECT_EQ(w.windows_shown, after_tray);  // an e-mail sign-in does not move the window

  app->sign_out();
  // The waiting state has to be in place in an earlier frame, since its end is what shows the
  // window. SignedIn and the closing SignInPending come together and still show it once.
  w.post(ev::SignInPending{true});
  app->logic();
  w.post(ev::SignedIn{"t2", std::nullopt});
  w.post(ev::SignInPending{false});
  app->logic();
  EXPECT_EQ(w.windows_shown, after_tray + 1);
}

}  // namespace
}  // namespace tarnwell::gui::testing
