// The bypass screen in a scene: its look, adds by Enter and by the Add button, refusals
// and their error texts, removals, and what each change saves and queues.
#include <gtest/gtest.h>

#include "settings_pages.h"
#include "tarnwell/gui/screens/bypass.h"
#include "tarnwell/gui/screens/bypass_parts.h"
#include "tarnwell/gui/pages.h"

namespace tarnwell::gui::testing {
namespace {

namespace bypass = screens::bypass;

constexpr PageShape wide{false, 560, 700};

struct BypassPage {
  explicit BypassPage(SceneOptions options, PageShape shape = wide)
      : page(shape, with_fixture(std::move(options)), framed_body({20, 20, 16, 28}, rects, bypass::show),
             PageStep(bypass::footer)) {
    page.frame();
  }
  static SceneOptions with_fixture(SceneOptions o) {
    o.fixture_screen = "bypass";
    return o;
  }
  const bypass::SectionRects& section(bypass::Kind kind) const {
    return kind == bypass::Kind::Domain ? rects.domains : rects.cidrs;
  }
  void type(bypass::Kind kind, std::string text) { page.type_into(section(kind).form.field, std::move(text)); }
  void press_enter() {
    page.press(ImGuiKey_Enter);
    page.frame();
  }
  void click_add(bypass::Kind kind) { page.click(section(kind).form.add); }

  bypass::BodyRects rects;
  PageScene page;
};

TEST(BypassScreen, LooksInBothLanguagesAndThemes) {
  for (const Look& look : all_looks()) {
    SCOPED_TRACE(look.suffix());
    PageScene page({look.compact, 560, look.compact ? 820.0f : 700.0f},
                   {.dark = look.dark, .lang = look.lang, .fixture_screen = "bypass"}, PageStep(bypass::page),
                   PageStep(bypass::footer));
    ASSERT_TRUE(page.scene().error().empty()) << page.scene().error();
    EXPECT_TRUE(matches_golden("bypass-" + look.suffix(), page.render()));
  }
}

// One domain, no range, and a refused range: the error text under its form, the danger
// outline, the empty-list text and the singular count in the footer.
TEST(BypassScreen, ShowsARefusedRangeWithItsErrorText) {
  for (const Look& look : {Look{i18n::Lang::En, false, false}, Look{i18n::Lang::Ru, true, true}}) {
    SCOPED_TRACE(look.suffix());
    BypassPage b({.dark = look.dark, .lang = look.lang}, {look.compact, 560, look.compact ? 720.0f : 640.0f});
    b.page.app().config.custom_domains = {"example.com"};
    b.page.app().config.custom_cidrs.clear();
    b.page.frame();
    b.type(bypass::Kind::Cidr, "10.0.0.300");
    b.click_add(bypass::Kind::Cidr);
    ASSERT_TRUE(b.page.app().bypass_cidr_error);
    // Away from every control, so nothing shows a hover.
    b.page.scene().frame(b.page.step(), PageScene::off_screen);
    EXPECT_TRUE(matches_golden("bypass-invalid-" + look.suffix(), b.page.render()));
  }
}

enum class Submit { Enter, Button };

struct AddCase {
  const char* name;
  bool connected;
  Submit submit;
};

TEST(BypassScreen, AnAddSavesAndAppliesOnlyWhileConnected) {
  const AddCase cases[] = {
      {"Enter while connected", true, Submit::Enter},
      {"Add while connected", true, Submit::Button},
      {"Enter while disconnected", false, Submit::Enter},
      {"Add while disconnected", false, Submit::Button},
  };
  for (const AddCase& c : cases) {
    SCOPED_TRACE(c.name);
    BypassPage b({.connected = c.connected});
    App& app = b.page.app();
    b.type(bypass::Kind::Domain, "  *.Mail.Example.COM ");
    if (c.submit == Submit::Enter) b.press_enter();
    else b.click_add(bypass::Kind::Domain);
    ASSERT_EQ(app.config.custom_domains.size(), 4u);
    EXPECT_EQ(app.config.custom_domains.back(), "mail.example.com");
    EXPECT_EQ(app.bypass_domain_input, "");
    ASSERT_EQ(b.page.saves().size(), 1u);
    EXPECT_EQ(b.page.saves()[0].custom_domains, app.config.custom_domains);
    const auto sent = b.page.sent();
    ASSERT_EQ(sent.size(), c.connected ? 1u : 0u);
    if (c.connected) {
      const auto* apply = std::get_if<backend::command::ApplyRouting>(&sent[0]);
      ASSERT_NE(apply, nullptr);
      EXPECT_EQ(apply->routing, app.services().routing.routing_lists(app.config, app.routing_list.value_or(""),
                                                                    app.routing_rules));
    }
    // The new row is drawn from the next frame on.
    b.page.frame();
    EXPECT_EQ(b.rects.domains.removes.size(), 4u);
  }
}

TEST(BypassScreen, ADuplicateOrAnEmptyInputChangesNothing) {
  BypassPage b({.connected = true});
  App& app = b.page.app();
  const auto before = app.config.custom_domains;
  b.type(bypass::Kind::Domain, "*.YouTube.com");
  b.press_enter();
  EXPECT_EQ(app.bypass_domain_input, "");
  b.type(bypass::Kind::Cidr, "10.0.0.0/8");
  b.click_add(bypass::Kind::Cidr);
  EXPECT_EQ(app.bypass_cidr_input, "");
  b.type(bypass::Kind::Domain, "   ");
  b.press_enter();
  b.click_add(bypass::Kind::Domain);  // disabled while the input is blank
  EXPECT_EQ(app.bypass_domain_input, "   ");
  EXPECT_FALSE(app.bypass_domain_error);
  EXPECT_EQ(app.config.custom_domains, before);
  EXPECT_EQ(app.config.custom_cidrs.size(), 2u);
  EXPECT_TRUE(b.page.saves().empty());
  EXPECT_TRUE(b.page.sent().empty());
}

// Typing into a form hides its error at once; the other form's error stays.
TEST(BypassScreen, TypingHidesOnlyItsOwnFormsError) {
  BypassPage b({.connected = true});
  App& app = b.page.app();
  b.type(bypass::Kind::Domain, "localhost");
  b.press_enter();
  ASSERT_TRUE(app.bypass_domain_error);
  EXPECT_EQ(app.bypass_domain_input, "localhost");
  b.type(bypass::Kind::Cidr, "1.2.3");
  b.click_add(bypass::Kind::Cidr);
  ASSERT_TRUE(app.bypass_cidr_error);
  EXPECT_TRUE(b.page.saves().empty());
  EXPECT_TRUE(b.page.sent().empty());

  b.type(bypass::Kind::Cidr, ".4");
  EXPECT_FALSE(app.bypass_cidr_error);
  EXPECT_TRUE(app.bypass_domain_error);
  b.press_enter();
  EXPECT_EQ(app.config.custom_cidrs.back(), "1.2.3.4/32");
  EXPECT_EQ(b.page.saves().size(), 1u);
  EXPECT_EQ(count_kind(b.page.sent(), "ApplyRouting"), 1u);
  EXPECT_TRUE(app.bypass_domain_error);
}

TEST(BypassScreen, ARemovalSavesAndAppliesOnlyWhileConnected) {
  for (bool connected : {true, false}) {
    SCOPED_TRACE(connected ? "connected" : "disconnected");
    BypassPage b({.connected = connected});
    App& app = b.page.app();
    ASSERT_EQ(b.rects.domains.removes.size(), 3u);
    b.page.click(b.rects.domains.removes[1]);
    EXPECT_EQ(app.config.custom_domains, (std::vector<std::string>{"youtube.com", "bank.example"}));
    ASSERT_EQ(b.page.saves().size(), 1u);
    EXPECT_EQ(b.page.saves()[0].custom_domains, app.config.custom_domains);
    EXPECT_EQ(b.page.sent().size(), connected ? 1u : 0u);

    b.page.frame();
    b.page.click(b.rects.cidrs.removes[0]);
    EXPECT_EQ(app.config.custom_cidrs, (std::vector<std::string>{"192.168.0.0/16"}));
    EXPECT_EQ(b.page.saves().size(), 2u);
    EXPECT_EQ(count_kind(b.page.sent(), "ApplyRouting"), connected ? 1u : 0u);
  }
}

TEST(BypassScreen, InScreenshotModeChangesStayInMemory) {
  BypassPage b({.connected = true});
  App& app = b.page.app();
  app.screenshot = ScreenshotOptions{};
  b.type(bypass::Kind::Cidr, "172.16.0.0/12");
  b.press_enter();
  b.page.click(b.rects.domains.removes[0]);
  EXPECT_EQ(app.config.custom_cidrs.back(), "172.16.0.0/12");
  EXPECT_EQ(app.config.custom_domains.size(), 2u);
  EXPECT_TRUE(b.page.saves().empty());
}

// The Add button is as wide as its label needs; a long label takes its room from the
// field, so the button stays inside its card.
TEST(BypassScreen, TheAddButtonStaysInsideItsCard) {
  for (const Look& look : all_looks()) {
    SCOPED_TRACE(look.suffix());
    BypassPage b({.dark = look.dark, .lang = look.lang}, {look.compact, 560, 820});
    const float s = look.compact ? 1.0f : 0.875f;
    const float page = page_width({look.compact, 560, 820});
    // The page's left margin, the card's left inset, then the card's contents.
    const float inner_left = std::round(20 * s) + 14 * s;
    const float inner_right = std::round(20 * s) + page - 40 * s - 14 * s;
    for (const auto* section : {&b.rects.domains, &b.rects.cidrs}) {
      EXPECT_NEAR(section->form.field.min.x, inner_left, 0.01);
      EXPECT_NEAR(section->form.add.max.x, inner_right, 0.01);
      EXPECT_NEAR(section->form.add.min.x - section->form.field.max.x, 10 * s, 0.01);
      EXPECT_GE(section->form.add.width(), 96 * s - 0.01);
    }
  }
}

// Inside the page scaffold the body runs in a scrolling area of its own: typing, Enter and
// the remove buttons work there as on a plain region, in both layouts.
TEST(BypassScreen, WorksInsideThePageScaffold) {
  for (bool compact : {false, true}) {
    SCOPED_TRACE(compact ? "compact" : "wide");
    const Rect area{{0, 0}, {compact ? 420.0f : 800.0f, 700}};
    Scene scene({.size = area.size(), .fixture_screen = "bypass", .connected = true});
    bypass::BodyRects rects;
    const PageStep body = framed_body({20, 20, 16, 28}, rects, bypass::show);
    const PageStep footer(bypass::footer);
    const SceneStep step = [&](App& app, Region& region) {
      screen_page(app, region, area, "bypass", compact, 560, body, &footer);
    };
    for (int i = 0; i < 3; ++i) scene.frame(step);
    scene.click(step, rects.cidrs.form.field.center());
    scene.frame(step, PageScene::off_screen, false, "172.016.0.0/12");
    scene.frame(step, PageScene::off_screen, false, {}, {ImGuiKey_Enter});
    scene.frame(step);
    EXPECT_EQ(scene.app().config.custom_cidrs.back(), "172.16.0.0/12");
    scene.click(step, rects.domains.removes[0].center());
    EXPECT_EQ(scene.app().config.custom_domains.size(), 2u);
    EXPECT_EQ(scene.world.saves.size(), 2u);
    EXPECT_EQ(count_kind(scene.sent(), "ApplyRouting"), 2u);
  }
}

// An entry too long for its row ends in an ellipsis before the row's remove button.
TEST(BypassScreen, ALongEntryEndsBeforeItsRemoveButton) {
  BypassPage b({.lang = i18n::Lang::Ru});
  b.page.app().config.custom_domains = {"very-long-subdomain-name.of-a-regional-streaming-service.example.com"};
  b.page.frame();
  const Image img = b.page.render();
  ASSERT_EQ(b.section(bypass::Kind::Domain).removes.size(), 1u);
  const Rect remove = b.section(bypass::Kind::Domain).removes[0];
  // The entry's colour between the end it must keep and the far side of the button: none;
  // and some of it just before that end.
  const Color32 ink = palette()[9];
  auto entry_ink = [&](float from, float to) {
    int n = 0;
    for (int y = static_cast<int>(remove.min.y); y < static_cast<int>(remove.max.y); ++y)
      for (int x = static_cast<int>(from); x < static_cast<int>(to); ++x) {
        const std::uint8_t* px = img.pixel(x, y);
        n += std::abs(px[0] - ink.r) < 30 && std::abs(px[1] - ink.g) < 30 && std::abs(px[2] - ink.b) < 30;
      }
    return n;
  };
  EXPECT_EQ(entry_ink(remove.min.x - 7, remove.max.x + 4), 0);
  EXPECT_GT(entry_ink(remove.min.x - 80, remove.min.x - 8), 0);
}

TEST(BypassScreen, BackLeadsToSettings) {
  BypassPage b({});
  b.page.click(b.rects.back);
  EXPECT_EQ(b.page.app().screen, Screen::of(Screen::Kind::Settings));
}

}  // namespace
}  // namespace tarnwell::gui::testing
