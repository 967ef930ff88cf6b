// The redeem screen: the code as sent, submitting once from the field or the button,
// and each of its states as the backend answers.
#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "payment_pages.h"
#include "tarnwell/gui/screens/redeem.h"
#include "tarnwell/gui/screens/redeem_submit.h"

namespace tarnwell::gui::testing {
namespace {

namespace cmd = backend::command;
namespace ev = backend::event;
using SK = Screen::Kind;

// Trimming is checked apart from the page: only the two ends lose their spaces, ASCII or Unicode,
// so "AB CD" keeps its inner one. Input made of spaces alone becomes the empty string, which the
// submit tests below count as no code.
TEST(RedeemSubmit, TheCodeIsSentWithoutSurroundingSpace) {
  struct Case {
    const char* typed;
    const char* code;
  };
  const Case cases[] = {
      {"TW7K-2Q9X", "TW7K-2Q9X"},
      {"  tw7k-2q9x \t", "tw7k-2q9x"},          // as typed: no case change, dashes kept
      {"\u3000\u00A0AB CD\u2003\n", "AB CD"},  // Unicode spaces at the ends only
      {"   ", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(screens::redeem::trimmed_code(c.typed), c.code) << c.typed;
}

TEST(RedeemSubmit, SubmitQueuesOnceAndOnlyACode) {
  FakeWorld world;
  auto app = signed_in_app(world);
  // Three spaces trim to nothing, so submit must leave both the busy flag and the queue untouched.
  app->redeem_code = "   ";
  screens::redeem::submit(*app);
  EXPECT_FALSE(app->redeem_busy);
  EXPECT_TRUE(world.sent().empty());

  app->redeem_code = " TW7K-2Q9X ";
  // An old error is put in place to show that an accepted submit removes it at once, before any
  // answer comes.
  app->redeem_error = "earlier failure";
  screens::redeem::submit(*app);
  // No backend event is handled between the two calls, so the second still finds redeem_busy set
  // by the first and must queue nothing.
  screens::redeem::submit(*app);
  // Reading takes the commands queued since the last read, so it is done once, after both calls.
  const auto sent = world.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], backend::BackendCommand(cmd::Redeem{"TW7K-2Q9X"}));
  EXPECT_TRUE(app->redeem_busy);
  EXPECT_FALSE(app->redeem_error);
  EXPECT_EQ(app->redeem_code, " TW7K-2Q9X ");  // the field keeps what was typed
}

// The compact redeem page (scale 1): the field lies below the header (40), a space (18),
// the introduction (64) and a space (8); the button starts the footer.
class RedeemPage {
 public:
  // Navigation comes before drawing because entering the screen clears its error; a test that
  // wants one sets it after construction. The frames come before any click because button() reads
  // the footer's place from the page's geometry, and a second one lets remembered heights settle.
  RedeemPage()
      : scene_(page_scene_options(PageLook{}, 420)),
        page_(PageLook{}, screens::redeem::show, screens::redeem::footer) {
    EXPECT_TRUE(scene_.error().empty()) << scene_.error();
    app().navigate(Screen::of(SK::Redeem));
    draw();
    draw();
  }
  App& app() { return scene_.app(); }
  Scene& scene() { return scene_; }
  std::vector<backend::BackendCommand> sent() { return scene_.sent(); }
  void draw() { scene_.frame(std::ref(page_)); }
  Image render() { return scene_.render(std::ref(page_)); }
  void click(ImVec2 at) { scene_.click(std::ref(page_), at); }
  // The text goes to whatever has the keyboard focus; the pointer over the field does not give it,
  // so click the field first. The same holds for key().
  void type(std::string text) { scene_.frame(std::ref(page_), field(), false, std::move(text)); }
  void key(ImGuiKey k) { scene_.frame(std::ref(page_), field(), false, {}, {k}); }
  // Plays the backend's reply: the event is posted to the fake world, the app takes it in, and one
  // frame then draws the new state.
  void answer(backend::BackendEvent e) {
    scene_.world.post(std::move(e));
    app().pump_backend_events();
    draw();
  }
  // The middle of the 420 wide window, and 23 points into the field: the header starts at 16, so
  // the field's top is 16 + 40 + 18 + 64 + 8 = 146 and the click lands at 169. A change of any
  // height above the field must be repeated here.
  ImVec2 field() const { return {210, 16 + 40 + 18 + 64 + 8 + 23}; }
  // Taken from the last drawn frame, as the footer's place is not a constant: 14 points down to
  // the button, then 24 into it.
  ImVec2 button() const { return {210, page_.geometry.footer.min.y + 14 + 24}; }

 private:
  Scene scene_;
  PageFrame page_;
};

TEST(RedeemScreen, EnterInTheFieldSubmitsOnce) {
  RedeemPage page;
  page.click(page.field());
  page.type(" TW7K-2Q9X ");
  EXPECT_EQ(page.app().redeem_code, " TW7K-2Q9X ");
  page.click({210, 280});  // focus leaves without Enter: nothing is sent
  EXPECT_TRUE(page.sent().empty());

  page.click(page.field());
  page.key(ImGuiKey_Enter);
  // Clicking again makes sure the field has the focus, so the second Enter is stopped by the busy
  // flag and not merely lost.
  page.click(page.field());
  page.key(ImGuiKey_Enter);  // again while the first is in flight
  const auto sent = page.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], backend::BackendCommand(cmd::Redeem{"TW7K-2Q9X"}));
  EXPECT_TRUE(page.app().redeem_busy);
}

TEST(RedeemScreen, TheButtonNeedsACodeAndIgnoresClicksInFlight) {
  RedeemPage page;
  page.app().redeem_code = "  ";
  // A frame with the new code comes before the click, so the button is already drawn for that code
  // when the pointer reaches it.
  page.draw();
  page.click(page.button());
  page.click(page.field());
  page.key(ImGuiKey_Enter);
  EXPECT_TRUE(page.sent().empty());
  EXPECT_FALSE(page.app().redeem_busy);

  page.app().redeem_code = "ABCD";
  page.draw();
  page.click(page.button());
  // The first click has set redeem_busy and no answer has come, so this one must add no second
  // command.
  page.click(page.button());
  const auto sent = page.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], backend::BackendCommand(cmd::Redeem{"ABCD"}));
}

TEST(RedeemScreen, EachAnswerLeadsToItsState) {
  {
    RedeemPage page;
    page.app().redeem_code = "BAD-CODE";
    screens::redeem::submit(page.app());
    // An event with a text is a refusal: the text becomes the error and the screen stays. Without
    // a value, as in the second block, it is a success.
    page.answer(ev::Redeemed{"This code is not valid"});
    EXPECT_FALSE(page.app().redeem_busy);
    EXPECT_EQ(page.app().redeem_error, "This code is not valid");
    EXPECT_EQ(page.app().screen, Screen::of(SK::Redeem));
    // Typing removes the error at once; so does entering the screen again.
    page.click(page.field());
    page.type("X");
    EXPECT_FALSE(page.app().redeem_error);
    page.app().redeem_error = "again";
    // The app is on this screen already; navigating to it again still counts as entering and
    // clears the error.
    page.app().navigate(Screen::of(SK::Redeem));
    EXPECT_FALSE(page.app().redeem_error);
  }
  {
    RedeemPage page;
    page.app().redeem_code = "GOOD-CODE";
    screens::redeem::submit(page.app());
    page.app().navigate(Screen::of(SK::Devices));  // the answer arrives elsewhere
    // Success is handled by the app and not by the drawn screen, so it clears the code, leads Home
    // and adds the toast even though Devices is showing.
    page.answer(ev::Redeemed{std::nullopt});
    EXPECT_FALSE(page.app().redeem_busy);
    EXPECT_EQ(page.app().redeem_code, "");
    EXPECT_EQ(page.app().screen, Screen::of(SK::Home));
    ASSERT_FALSE(page.app().toasts.empty());
    EXPECT_EQ(page.app().toasts.back().text, "Premium activated!");
  }
}

TEST(RedeemScreen, ARefusalWithoutAMessageShowsTheScreensOwnText) {
  // Each call builds a fresh page that differs in its error alone, so comparing the pixels
  // compares what the error shows.
  auto shown = [](std::optional<std::string> error) {
    RedeemPage page;
    page.app().redeem_error = std::move(error);
    return page.render().rgba;
  };
  const auto own = shown(std::string(i18n::tr(i18n::Lang::En, "redeem_failed")));
  // An empty error still counts as a refusal and falls back to the translated text. The two checks
  // after it prove that the text is really drawn: if errors were never shown, this equality would
  // hold as well.
  EXPECT_EQ(shown(""), own);
  EXPECT_NE(shown(std::nullopt), own);
  EXPECT_NE(shown("This code is not valid"), own);
}

TEST(RedeemScreen, BackReturnsToThePlans) {
  RedeemPage page;
  (void)page.sent();
  // The header spans 16 to 56, so 36 is its middle; 40 from the left is on the back button.
  page.click({40, 36});
  EXPECT_EQ(page.app().screen, Screen::of(SK::Payment));
}

}  // namespace
}  // namespace tarnwell::gui::testing
