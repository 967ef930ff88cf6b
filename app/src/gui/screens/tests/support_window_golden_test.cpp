#include <gtest/gtest.h>

#include <fmt/format.h>

#include "scene.h"

namespace tarnwell::gui::testing {
namespace {

// The whole window as `tarnwell --screenshot --screen <name>` draws it: the frame, the
// sidebar or the tab bar, and the page of the screen from the fixture data.
struct WindowCase {
  std::string screen;  // the --screen value
  bool compact;
  i18n::Lang lang;
  bool dark;
};

std::string golden_name(const WindowCase& c) {
  const std::string prefix = c.screen == "devices" ? "devices" : c.screen == "ticket" ? "ticket" : "support";
  const std::string page = c.screen == "support" ? "-list" : c.screen == "newticket" ? "-newticket" : "";
  return fmt::format("{}{}-window-{}-{}-{}", prefix, page, c.compact ? "compact" : "wide",
                     c.lang == i18n::Lang::Ru ? "ru" : "en", c.dark ? "dark" : "light");
}

std::vector<WindowCase> all_cases() {
  std::vector<WindowCase> out;
  for (const char* screen : {"devices", "support", "ticket", "newticket"})
    for (bool compact : {false, true}) {
      out.push_back({screen, compact, i18n::Lang::En, false});
      out.push_back({screen, compact, i18n::Lang::Ru, true});
    }
  return out;
}

class SupportWindowGolden : public ::testing::TestWithParam<WindowCase> {};

TEST_P(SupportWindowGolden, Window) {
  const WindowCase& c = GetParam();
  SceneOptions options;
  options.size = c.compact ? ImVec2{420, 760} : ImVec2{1120, 760};
  options.dark = c.dark;
  options.lang = c.lang;
  options.fixture_screen = c.screen;
  Scene scene(options);
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  EXPECT_TRUE(matches_golden(golden_name(c), scene.render_ui()));
}

INSTANTIATE_TEST_SUITE_P(Windows, SupportWindowGolden, ::testing::ValuesIn(all_cases()), [](const auto& info) {
  std::string n = golden_name(info.param);
  std::replace(n.begin(), n.end(), '-', '_');
  return n;
});

}  // namespace
}  // namespace tarnwell::gui::testing
