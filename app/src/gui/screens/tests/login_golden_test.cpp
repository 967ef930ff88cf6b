// Images of the sign-in page: the three forms in both languages and themes, in the wide
// card and the compact page, tall and short; and the error, busy and browser-waiting states.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "login_page.h"

namespace tarnwell::gui::testing {
namespace {

// Renders the sign-in page in 48 combinations of form, language, theme and shape, then in six
// states set by hand, and compares each picture with a stored image. A GoldenCase drives the first
// group: its fields configure a LoginPage, and name() turns the same fields into the key of the
// image and, with the dashes replaced, the name of the test. A StateCase instead carries a
// function that changes the App between building the page and drawing it.
struct GoldenCase {
  std::string screen;  // the fixture screen: "login", "register" or "login-code"
  i18n::Lang lang;
  bool dark;
  PageShape shape;

  // Every field goes into the name, so no two cases of every_form() share an image: {"login-code",
  // Ru, true, {true, false}} gives "login-code-ru-dark-compact-tall".
  std::string name() const {
    const char* form = screen == "register" ? "register" : screen == "login-code" ? "code" : "signin";
    return fmt::format("login-{}-{}-{}-{}-{}", form, lang == i18n::Lang::Ru ? "ru" : "en", dark ? "dark" : "light",
                       shape.compact ? "compact" : "wide", shape.short_page ? "short" : "tall");
  }
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failed case;
// without it the report would show the raw bytes of the struct.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name(); }

// 3 screens x 2 languages x 2 themes x 2 widths x 2 heights make 48 cases, so one more language
// would ask for 24 more images.
std::vector<GoldenCase> every_form() {
  std::vector<GoldenCase> out;
  for (const char* screen : {"login", "register", "login-code"})
    for (const i18n::Lang lang : {i18n::Lang::En, i18n::Lang::Ru})
      for (const bool dark : {false, true})
        for (const bool compact : {false, true})
          for (const bool low : {false, true}) out.push_back({screen, lang, dark, {compact, low}});
  return out;
}

class LoginGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(LoginGolden, MatchesTheGolden) {
  const GoldenCase& c = GetParam();
  LoginPage page(c.shape, {.dark = c.dark, .lang = c.lang, .fixture_screen = c.screen});
  ASSERT_TRUE(page.scene().error().empty()) << page.scene().error();
  ASSERT_FALSE(page.app().config.token.has_value());
  // The wide card is drawn at the height measured in an earlier frame, starting from 560, so a
  // single frame could show it unsettled.
  EXPECT_TRUE(matches_golden(c.name(), page.render(4)));
}

INSTANTIATE_TEST_SUITE_P(Forms, LoginGolden, ::testing::ValuesIn(every_form()),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) {
                           // GoogleTest accepts only ASCII letters, digits and underscores in
                           // these names.
                           std::string n = info.param.name();
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

struct StateCase {
  const char* name;
  std::string screen;
  bool dark;
  PageShape shape;
  std::function<void(App&)> set;
};

TEST(LoginGoldenStates, ErrorBusyAndWaitingForTheBrowser) {
  const StateCase cases[] = {
      {"login-state-error", "login", false, {}, [](App& a) {
         a.signin_email = "anna@example.com";
         a.signin_password = "secret";
         a.signin_error = "Invalid email or password. Check them and try again, or reset the password on the website.";
       }},
      {"login-state-busy", "login", true, {}, [](App& a) {
         a.signin_email = "anna@example.com";
         a.signin_password = "secret";
         a.signin_busy = true;
       }},
      {"login-state-browser-waiting", "login", false, {true, false}, [](App& a) { a.browser_signin_pending = true; }},
      {"login-state-register-error", "register", true, {true, true}, [](App& a) {
         a.signin_email = "new@example.com";
         a.signin_password = "abcdef";
         a.signin_confirm = "abcdeg";
         a.signin_error = "Passwords do not match";
       }},
      {"login-state-code-busy", "login-code", false, {}, [](App& a) {
         a.signin_code = "AB-CD2345";
         a.signin_busy = true;
       }},
      {"login-state-code-error", "login-code", true, {true, false}, [](App& a) {
         a.signin_code = "AB-CD2345";
         a.signin_error = "The code is invalid or has expired";
       }},
  };
  for (const StateCase& c : cases) {
    LoginPage page(c.shape, {.dark = c.dark, .fixture_screen = c.screen});
    ASSERT_TRUE(page.scene().error().empty()) << page.scene().error();
    // The state goes in before the first frame. Errors are given as finished text, so no form
    // check has to run to produce them.
    c.set(page.app());
    EXPECT_TRUE(matches_golden(c.name, page.render(4)));
  }
}

}  // namespace
}  // namespace tarnwell::gui::testing
