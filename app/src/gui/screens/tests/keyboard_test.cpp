// The window used with the keyboard alone: Tab and Shift+Tab move the focus over the click
// areas and fields in reading order, Enter and Space activate, Escape leaves a field with
// its text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <imgui_internal.h>

#include "scene.h"
#include "tarnwell/gui/theme.h"

namespace tarnwell::gui::testing {
namespace {

namespace cmd = backend::command;
namespace ev = backend::event;

struct Keys {
  Scene& scene;
  FocusRing& ring() { return scene.ctx().focus(); }
  void press(ImGuiKey k, bool shift = false) { scene.key(&Scene::ui, k, shift); }
  // Tabs forward (or back) until the focus is on the field of this id; false when a whole
  // round of the window's areas passed without it.
  bool tab_to_field(ImGuiID id, bool back = false) {
    for (int i = 0; i < 200; ++i) {
      if (ring().focused() == id) return true;
      press(ImGuiKey_Tab, back);
    }
    return false;
  }
  // The same for a click area the screens name: its rectangle.
  bool tab_to_area(std::string_view name, std::uint64_t salt = 0) {
    const ImGuiID id = Context::make_id(name, salt);
    for (int i = 0; i < 200; ++i) {
      const auto at = scene.controls().rect_of(id);
      const auto focused = ring().focused_rect();
      if (at && focused && focused->first == at->min && focused->second == at->max) return true;
      press(ImGuiKey_Tab);
    }
    return false;
  }
};

template <typename T>
const T* find_sent(const std::vector<backend::BackendCommand>& sent) {
  for (const auto& c : sent)
    if (const T* t = std::get_if<T>(&c)) return t;
  return nullptr;
}

TEST(GuiKeyboard, SignsInOpensServersPicksACountryAndConnectsWithKeysOnly) {
  Scene scene;
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  App& app = scene.app();
  app.config.token.reset();
  app.conn = ShownConn{};
  for (int i = 0; i < 4; ++i) scene.frame(&Scene::ui);
  Keys keys{scene};

  const ImGuiID email = Context::make_id("login-field", 1), password = Context::make_id("login-field", 2);
  ASSERT_TRUE(keys.tab_to_field(email));
  scene.type(&Scene::ui, "anna@example.com");
  keys.press(ImGuiKey_Tab);
  ASSERT_EQ(keys.ring().focused(), password) << "Tab goes on to the next field";
  scene.type(&Scene::ui, "pässwörd-1");
  keys.press(ImGuiKey_Tab, true);
  EXPECT_EQ(keys.ring().focused(), email) << "Shift+Tab goes back";
  keys.press(ImGuiKey_Tab);
  EXPECT_EQ(app.signin_email, "anna@example.com");
  EXPECT_EQ(app.signin_password, "pässwörd-1");

  (void)scene.sent();
  ASSERT_TRUE(keys.tab_to_area("login-submit"));
  keys.press(ImGuiKey_Enter);
  const auto sign_in = scene.sent();
  const auto* asked = find_sent<cmd::SignIn>(sign_in);
  ASSERT_NE(asked, nullptr) << "Enter on the sign-in button sends nothing";
  EXPECT_EQ(asked->email, "anna@example.com");
  EXPECT_EQ(asked->password, "pässwörd-1");
  app.apply(ev::SignedIn{"tok", "anna@example.com"});
  for (int i = 0; i < 4; ++i) scene.frame(&Scene::ui);
  ASSERT_TRUE(app.config.token.has_value());

  ASSERT_TRUE(keys.tab_to_area("nav-globe"));
  keys.press(ImGuiKey_Space);
  ASSERT_EQ(app.screen.kind, Screen::Kind::Servers);
  for (int i = 0; i < 3; ++i) scene.frame(&Scene::ui);

  (void)scene.sent();
  ASSERT_TRUE(keys.tab_to_area("srv-card:NL"));
  keys.press(ImGuiKey_Enter);
  EXPECT_EQ(app.current_country(), std::optional<std::string>("NL"));
  auto sent = scene.sent();
  if (!find_sent<cmd::Connect>(sent)) {
    // The card only chose the country: Home's power control connects.
    ASSERT_TRUE(keys.tab_to_area("nav-house"));
    keys.press(ImGuiKey_Enter);
    ASSERT_EQ(app.screen.kind, Screen::Kind::Home);
    ASSERT_TRUE(keys.tab_to_area("home-power"));
    keys.press(ImGuiKey_Space);
    sent = scene.sent();
  }
  const auto* connect = find_sent<cmd::Connect>(sent);
  ASSERT_NE(connect, nullptr) << "no connect with keys only";
  ASSERT_FALSE(connect->countries.empty());
  EXPECT_EQ(connect->countries.front(), "NL");
}

// The focused area shows it: the text field's halo colour around it, gone after a click.
TEST(GuiKeyboard, TheFocusedAreaShowsAHaloThatThePointerTakesAway) {
  Scene scene;
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  for (int i = 0; i < 3; ++i) scene.frame(&Scene::ui);
  Keys keys{scene};
  const Image plain = scene.render_ui(1);
  ASSERT_TRUE(keys.tab_to_area("nav-globe"));
  const Image focused = scene.render_ui(1);
  const Rect r = *scene.controls().rect_of(Context::make_id("nav-globe"));
  auto pixel = [](const Image& im, float x, float y) {
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(im.width) + static_cast<std::size_t>(x)) * 4;
    return Color32::premultiplied(im.rgba[at], im.rgba[at + 1], im.rgba[at + 2], im.rgba[at + 3]);
  };
  // The halo's ring lies 1 to 4 points outside the area.
  const float x = r.center().x, y = r.min.y - 2.5f;
  EXPECT_NE(pixel(plain, x, y), pixel(focused, x, y));
  EXPECT_EQ(pixel(focused, x, y), palette()[6]);
  // A click elsewhere hides it.
  scene.click(&Scene::ui, {700, 300});
  const Image after = scene.render_ui(1);
  EXPECT_EQ(pixel(after, x, y), pixel(plain, x, y));
}

// Escape leaves a field and keeps what was typed (ImGui would put the old text back).
TEST(GuiKeyboard, EscapeInAFieldKeepsTheText) {
  Scene scene;
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  App& app = scene.app();
  app.config.token.reset();
  app.signin_email = "old@example.com";
  for (int i = 0; i < 4; ++i) scene.frame(&Scene::ui);
  Keys keys{scene};
  const ImGuiID email = Context::make_id("login-field", 1);
  ASSERT_TRUE(keys.tab_to_field(email));
  scene.frame(&Scene::ui);
  scene.type(&Scene::ui, "-ёж");
  const std::string typed = app.signin_email;
  EXPECT_NE(typed, "old@example.com");
  EXPECT_NE(typed.find("-ёж"), std::string::npos);
  keys.press(ImGuiKey_Escape);
  for (int i = 0; i < 3; ++i) scene.frame(&Scene::ui);
  EXPECT_EQ(app.signin_email, typed);
  ImGui::SetCurrentContext(scene.ctx().imgui());
  EXPECT_EQ(ImGui::GetActiveID(), 0u) << "Escape leaves the field";
}

}  // namespace
}  // namespace tarnwell::gui::testing

namespace tarnwell::gui::testing {
namespace {

// The home-country dialog has no keyboard selection: Tab, Enter and Space choose nothing
// in it nor under it; Escape leaves it.
TEST(GuiKeyboard, TheHomeCountryDialogTakesNoKeyboardSelectionAndEscapeLeavesIt) {
  Scene scene;
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  App& app = scene.app();
  app.picker_search = std::string{};
  for (int i = 0; i < 3; ++i) scene.frame(&Scene::ui);
  const store::Config before = app.config;
  const Screen shown = app.screen;
  (void)scene.sent();
  Keys keys{scene};
  for (int i = 0; i < 12; ++i) {
    keys.press(ImGuiKey_Tab, i % 3 == 2);
    keys.press(i % 2 ? ImGuiKey_Enter : ImGuiKey_Space);
  }
  EXPECT_TRUE(app.picker_search.has_value()) << "the dialog was left by a key other than Escape";
  EXPECT_EQ(app.config.home_country, before.home_country);
  EXPECT_EQ(app.screen, shown);
  EXPECT_TRUE(scene.sent().empty());
  keys.press(ImGuiKey_Escape);
  scene.frame(&Scene::ui);
  EXPECT_FALSE(app.picker_search.has_value());
  EXPECT_EQ(app.config.home_country, before.home_country);
}

}  // namespace
}  // namespace tarnwell::gui::testing
