/*
 * Draws the devices page off-screen and compares each picture with a golden named after its case.
 * One suite covers the fixture list in the combinations of layout, language and theme. The other
 * keeps one compact page and varies the App's state through a setter, which has to run after the
 * scene is built and before it is rendered. The case's name serves twice, as part of the golden's
 * name and, with dashes replaced, as the test's name.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support_scenes.h"

namespace tarnwell::gui::testing {
namespace {

struct PageCase {
  Layout layout;
  i18n::Lang lang;
  bool dark;
};

// Compact, Ru and dark give "compact-ru-dark". A layout other than Wide reads as compact and a
// language other than Ru as "en", so a further enum value would share a golden with an existing
// case until it gets its own word here.
std::string case_name(const PageCase& c) {
  return fmt::format("{}-{}-{}", c.layout == Layout::Wide ? "wide" : "compact", c.lang == i18n::Lang::Ru ? "ru" : "en",
                     c.dark ? "dark" : "light");
}

// Two layouts, two languages and two themes make 8 cases, the theme changing fastest:
// wide-en-light, wide-en-dark, wide-ru-light and so on.
std::vector<PageCase> all_cases() {
  std::vector<PageCase> out;
  for (Layout l : {Layout::Wide, Layout::Compact})
    for (i18n::Lang lang : {i18n::Lang::En, i18n::Lang::Ru})
      for (bool dark : {false, true}) out.push_back({l, lang, dark});
  return out;
}

class DevicesGolden : public ::testing::TestWithParam<PageCase> {};

// The fixture account's devices: the current one, two phones and an inactive Happ client.
TEST_P(DevicesGolden, Page) {
  const PageCase c = GetParam();
  const PageFunctions fns = page_functions("devices");
  // The width follows from the layout and the page's own functions, the same ones that make the
  // step below, so the canvas and the drawn page agree.
  Scene scene(SceneOptions{{page_width(c.layout, fns), 760}, c.dark, c.lang});
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  EXPECT_TRUE(matches_golden("devices-" + case_name(c), scene.render(page_step(fns, c.layout))));
}

INSTANTIATE_TEST_SUITE_P(Pages, DevicesGolden, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) {
                           std::string n = case_name(info.param);
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter's name, so "wide-en-light" runs as wide_en_light while its
                           // golden keeps the dashes.
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

// States of the screen, each in the compact English light page.
struct StateCase {
  // Must be unique here and differ from the names case_name makes, since both suites put
  // "devices-" before it.
  std::string name;
  std::function<void(App&)> set;
};

class DevicesStateGolden : public ::testing::TestWithParam<StateCase> {};

TEST_P(DevicesStateGolden, Page) {
  const StateCase& c = GetParam();
  Scene scene(SceneOptions{{420, 900}});
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  c.set(scene.app());
  EXPECT_TRUE(matches_golden("devices-" + c.name, scene.render(page_step(page_functions("devices"), Layout::Compact))));
}

// The text is fixed so that pictures repeat; the time of receipt is stored beside the code by the
// caller.
tw_api::PairCode code_of(std::int64_t expires_in) {
  tw_api::PairCode code;
  code.code = "K7Q2M9";
  code.ttl_minutes = 10;
  code.expires_in = expires_in;
  return code;
}

INSTANTIATE_TEST_SUITE_P(
    States, DevicesStateGolden,
    ::testing::Values(
        StateCase{"pending-removal", [](App& app) { app.confirm_remove_device = 28; }},
        // Received 83 s ago: 8:37 left, the hint's seconds with their leading zero.
        StateCase{"countdown",
                  [](App& app) { app.pair_code.emplace(code_of(600), app.now() - std::chrono::seconds(83)); }},
        StateCase{"happ-link",
                  [](App& app) {
                    app.happ_link = "happ://add/https://sub.example.net/s/9f3c2a7d41e84b6f0c5a2d17e9b38f60";
                  }},
        StateCase{"requests-in-flight",
                  [](App& app) {
                    app.pair_code_busy = true;
                    app.happ_link_busy = true;
                  }},
        StateCase{"loading", [](App& app) { app.devices.set_loading(); }},
        StateCase{"failed",
                  [](App& app) { app.devices.state = Loadable<tw_api::DevicesResponse>::Failed{"HTTP 502: bad gateway"}; }},
        StateCase{"empty", [](App& app) { app.devices.state = tw_api::DevicesResponse{}; }},
        StateCase{"unnamed",
                  [](App& app) {
                    tw_api::DevicesResponse list;
                    tw_api::DeviceInfo d;
                    d.id = 7;
                    d.name = "   ";
                    d.platform = "WINDOWS";
                    d.source = "app";
                    d.seen_ago = 7200;
                    d.active = true;
                    list.devices.push_back(d);
                    // The same object is changed and added again, so this row keeps the platform,
                    // the source and the 7200 s of the first. Being current, it shows no age.
                    d.id = 8;
                    d.name = "A device whose name is far too long to fit in the row beside its buttons";
                    d.current = true;
                    d.active = false;
                    list.devices.push_back(d);
                    app.devices.state = list;
                  }}),
    [](const auto& info) {
      std::string n = info.param.name;
      std::replace(n.begin(), n.end(), '-', '_');
      return n;
    });

}  // namespace
}  // namespace tarnwell::gui::testing
