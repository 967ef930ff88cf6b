// The account screen: the texts it derives from the account, and what each of its
// clickable parts does.
#include <gtest/gtest.h>

#include <imgui.h>

#include "payment_pages.h"
#include "platform/url_opener.h"
#include "tarnwell/gui/screens/account.h"
#include "tarnwell/gui/screens/account_browser.h"
#include "tarnwell/gui/screens/account_screen.h"
#include "tw/testing/log_lines.h"

namespace tarnwell::gui::testing {
namespace {

namespace cmd = backend::command;
using SK = Screen::Kind;
using namespace screens::account;

// The name is what stands before the first "@", so "a@b@c" gives "a", and an address without "@"
// is used whole. When nothing is left, a dash takes its place. The second half fixes the order of
// sources for the address: the profile's own, then the remembered one, then empty.
TEST(AccountTexts, NameAndAddress) {
  struct Case {
    const char* email;
    const char* name;
  };
  const Case cases[] = {
      {"anna@example.com", "anna"},  {"anna", "anna"},    {"@example.com", "\u2014"},
      {"", "\u2014"},                {"a@b@c", "a"},      {"анна@пример.рф", "анна"},
  };
  for (const Case& c : cases) EXPECT_EQ(display_name(c.email), c.name) << c.email;

  FakeWorld world;
  auto app = signed_in_app(world);  // remembers a@example.com
  app->profile.reset();
  EXPECT_EQ(account_email(*app), "a@example.com");
  app->profile = tw_api::User{};
  EXPECT_EQ(account_email(*app), "a@example.com");  // a profile without an address
  app->profile->email = "";
  EXPECT_EQ(account_email(*app), "");  // an empty address is the profile's own
  app->profile->email = "p@example.com";
  EXPECT_EQ(account_email(*app), "p@example.com");
  app->profile.reset();
  app->config.email.reset();
  EXPECT_EQ(account_email(*app), "");
}

// A missing profile and a plan without a name both read as "Free". The description comes from the
// plan's remaining time: absent or empty gives "Unknown", otherwise the text is kept with its
// first letter capitalised, Cyrillic included.
TEST(AccountTexts, PlanNameAndDescription) {
  FakeWorld world;
  auto app = signed_in_app(world);
  EXPECT_EQ(plan_name(*app), "Free");  // no profile
  app->profile = tw_api::User{};
  app->profile->plan = tw_api::UserPlan{};
  EXPECT_EQ(plan_name(*app), "Free");  // a plan without a name
  app->profile->plan->name = "Premium";
  EXPECT_EQ(plan_name(*app), "Premium");

  struct Case {
    std::optional<std::string> time_left;
    const char* description;
  };
  const Case cases[] = {
      {std::nullopt, "Unknown"},
      {"", "Unknown"},
      {"24 days left", "24 days left"},
      {"осталось 3 дня", "Осталось 3 дня"},
      {"ends soon", "Ends soon"},
      {"\u00DFig", "SSig"},  // full case mapping may give two letters
  };
  // Without a status, the expected texts below can only follow from time_left.
  app->status.reset();
  for (const Case& c : cases) {
    app->profile->plan->time_left = c.time_left;
    EXPECT_EQ(premium_description(*app), c.description) << c.time_left.value_or("(none)");
  }
}

// The compact account page (scale 1) with the places of its parts in the last frame.
class AccountPage {
 public:
  // The order matters: the screen and the recording open_url are in place before the first frame,
  // and that frame sets used_, without which row() would give positions off the page.
  AccountPage() : scene_(page_scene_options(PageLook{false, false, i18n::Lang::En, 640}, 900)) {
    EXPECT_TRUE(scene_.error().empty()) << scene_.error();
    app().screen = Screen::of(SK::Account);
    // Shared with the callback, which holds its own reference, so both write to and read from one
    // list.
    opened_ = std::make_shared<std::vector<std::string>>();
    app().services().open_url = [opened = opened_](std::string_view url) -> tw::Status {
      opened->emplace_back(url);
      return {};
    };
    draw();
    // Measured rather than written as a number because it depends on the font. The text, weight
    // and size have to match the page's title, or the positions built on below_profile() miss
    // their targets.
    title_h_ = StyledText("Account", FontFamily::Jk800, 26, palette()[8]).lay_out(scene_.ctx())->size().y;
  }
  App& app() { return scene_.app(); }
  std::vector<backend::BackendCommand> sent() { return scene_.sent(); }
  const std::vector<std::string>& opened() const { return *opened_; }
  void draw() { scene_.frame(step()); }
  void click(ImVec2 at) { scene_.click(step(), at); }

  // Row i of the four action rows, which end the page above its bottom margin of 32.
  ImVec2 row(int i) const { return {210, used_ - 32 - 256 + 64.0f * static_cast<float>(i) + 32}; }
  // Sums the heights down to the first part under the profile. With a title 33 high that is 16 +
  // 33 + 16 + 88 + 16 = 169.
  float below_profile() const { return 16 + title_h_ + 16 + 88 + 16; }
  // Half of the banner's height of 56, so the click lands in its middle.
  ImVec2 banner() const { return {210, below_profile() + 28}; }
  // An update pushes the card down by the banner's 56 and a gap of 16. From 169, the click goes to
  // 189 without an update and to 261 with one.
  ImVec2 plan_card() const { return {210, below_profile() + (app_const().update ? 56 + 16 : 0) + 20}; }
  // ImGui reads the clipboard through its current context, so the scene's is made current and the
  // previous one put back. The text is copied before that, as the pointer belongs to ImGui; null
  // becomes "".
  std::string clipboard() {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(scene_.ctx().imgui());
    const char* text = ImGui::GetClipboardText();
    std::string out = text ? text : "";
    ImGui::SetCurrentContext(previous);
    return out;
  }

 private:
  // Scene::app() is not const, so the cast lets the const position helpers read the App. Nothing
  // is changed through it.
  const App& app_const() const { return const_cast<Scene&>(scene_).app(); }
  // Every frame stores the height it used, so row() refers to the last frame drawn. The step
  // captures this and is valid only while the page lives.
  SceneStep step() {
    return [this](App& a, Region& region) {
      screens::account::page(a, region);
      used_ = region.used_height();
    };
  }
  Scene scene_;
  float used_ = 0, title_h_ = 0;
  std::shared_ptr<std::vector<std::string>> opened_;
};

// One site setting serves the website row, the update banner and the vote page: the row
// shows its host, a click opens its home page.
TEST(AccountTexts, TheWebsiteIsTheBuildsSite) {
  const std::string_view origin = site_origin();
  EXPECT_TRUE(platform::is_absolute_https(origin)) << origin;
  EXPECT_EQ(website_url(), std::string(origin) + "/");
  EXPECT_EQ("https://" + std::string(website_host()), origin);
  EXPECT_EQ(website_host().find('/'), std::string_view::npos);
}

// Each block builds a new page, since a click changes the screen, the toasts or the queue that the
// next block checks. Rows are 64 high: with a used height of 800, row 0 is clicked at y = 544 and
// row 3 at 736.
TEST(AccountScreen, TheRowsRedeemInviteOpenTheSiteAndSignOut) {
  {
    AccountPage page;
    // A leftover error, so the check below shows that opening the redeem screen clears it.
    page.app().redeem_error = "old";
    page.click(page.row(0));
    EXPECT_EQ(page.app().screen, Screen::of(SK::Redeem));
    EXPECT_FALSE(page.app().redeem_error);
  }
  {
    AccountPage page;
    ASSERT_TRUE(page.app().referrals);
    page.app().referrals->link = "https://tarnwell.example/r/TW7K2Q";
    page.click(page.row(1));
    EXPECT_EQ(page.clipboard(), "https://tarnwell.example/r/TW7K2Q");
    ASSERT_FALSE(page.app().toasts.empty());
    EXPECT_EQ(page.app().toasts.back().text, "Referral link copied");
    // The link is already at hand, so copying it asks nothing of the backend.
    EXPECT_TRUE(page.sent().empty());
  }
  {
    AccountPage page;
    // With no referrals there is no link to copy: the same row requests them instead and shows no
    // toast.
    page.app().referrals.reset();
    page.click(page.row(1));
    const auto sent = page.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<cmd::LoadReferrals>(sent[0]));
    EXPECT_TRUE(page.app().toasts.empty());
  }
  {
    AccountPage page;
    page.click(page.row(2));
    EXPECT_EQ(page.opened(), std::vector<std::string>{website_url()});
  }
  {
    AccountPage page;
    page.click(page.row(3));
    EXPECT_FALSE(page.app().config.token);
    EXPECT_EQ(page.app().screen, Screen::of(SK::Home));
    const auto sent = page.sent();
    ASSERT_FALSE(sent.empty());
    // Only the last command is fixed; signing out may queue others before the token is cleared.
    EXPECT_EQ(sent.back(), backend::BackendCommand(cmd::SetToken{std::nullopt}));
  }
}

TEST(AccountScreen, ThePlanCardLeadsToThePlans) {
  for (bool premium : {true, false}) {
    SCOPED_TRACE(premium ? "premium" : "free");
    AccountPage page;
    // The plan card leads to the same screen and queues exactly one LoadPlans whether or not the
    // account is premium.
    page.app().status->is_premium = premium;
    page.draw();
    page.click(page.plan_card());
    EXPECT_EQ(page.app().screen, Screen::of(SK::Payment));
    const auto sent = page.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<cmd::LoadPlans>(sent[0]));
  }
}

TEST(AccountScreen, TheUpdateBannerOpensOnlyASafeDownload) {
  struct Case {
    const char* name;
    std::optional<std::string> url;
    std::vector<std::string> opened;
    bool warned;
  };
  const std::string own_page = website_url() + "download/2.4.0";
  // A missing address falls back to the home page, but one that is present and not absolute https
  // is not replaced: nothing opens and a warning is logged.
  const Case cases[] = {
      {"its own page", own_page, {own_page}, false},
      {"no page: the site", std::nullopt, {website_url()}, false},
      {"plain http", "http://" + std::string(website_host()) + "/download", {}, true},
      {"a local file", "file:///C:/Windows/System32/calc.exe", {}, true},
      {"a relative path", "/download", {}, true},
  };
  auto& log = tw::testing::LogLines::install(tw::log::Level::Info);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountPage page;
    tw_api::AppUpdate update;
    update.version_name = "2.4.0";
    update.update_url = c.url;
    page.app().update = update;
    page.draw();
    // Discards what building and drawing the page logged, so the lines checked below come from the
    // click.
    log.take();
    page.click(page.banner());
    EXPECT_EQ(page.opened(), c.opened);
    const auto lines = log.take(false);
    EXPECT_EQ(!lines.empty() && lines[0].starts_with("WARN not opening a link"), c.warned)
        << ::testing::PrintToString(lines);
    EXPECT_EQ(page.app().screen, Screen::of(SK::Account));
  }
}

}  // namespace
}  // namespace tarnwell::gui::testing
