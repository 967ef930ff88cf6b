/*
 * Feeds frames, clicks and typed text to the support pages and checks what that does to the App
 * and which backend commands go out. Typically a test turns a page part into a step with alone(),
 * draws it, clicks, then reads the state through app() or the commands through sent_of(). Backend
 * answers are played by posting an event to the scene's world and calling pump_backend_events().
 * Reading the sent commands also empties the record, so a later check sees just what came after
 * the previous one.
 */
#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "support_scenes.h"
#include "tarnwell/gui/screens/support_body.h"

namespace tarnwell::gui::testing {
namespace {

namespace support = screens::support;
using SK = Screen::Kind;

// Used both for the scene's size and as the end of the search for a request row, so that search
// runs to the bottom edge of the page.
constexpr float page_height = 900;

// One part of a page (body or footer) alone at the top of a compact page.
SceneStep alone(SceneStep part) {
  // The part is captured by value, so the returned step stays valid after the argument is gone.
  return [part](App& app, Region& region) {
    // The click points in these tests are fixed numbers, which fit the layout only while the ui
    // scale is 1.
    with_ui_scale(1.0f, [&] {
      // Filled before the part runs, so the background lies beneath what the part draws.
      region.painter().rect_filled(region.max_rect(), 0, palette()[29]);
      part(app, region);
    });
  };
}

class SupportScreens : public ::testing::Test {
 protected:
  // With a width of 420, the x = 210 used by several clicks is the middle of the page.
  SupportScreens() : scene_(SceneOptions{{420, page_height}}) {}
  // A fatal failure here makes GoogleTest skip the test body, so no test runs on a scene that did
  // not load.
  void SetUp() override { ASSERT_TRUE(scene_.error().empty()) << scene_.error(); }
  App& app() { return scene_.app(); }
  // Picks the commands of type C out of the sent ones, in the order they were sent. The others are
  // dropped by the same read, so a test that needs two kinds can't call this once for each.
  template <class C>
  std::vector<C> sent_of() {
    std::vector<C> out;
    for (auto& c : scene_.sent())
      if (auto* x = std::get_if<C>(&c)) out.push_back(*x);
    return out;
  }
  Scene scene_;
};

TEST_F(SupportScreens, ClickingARequestOpensIt) {
  const SceneStep step = alone(support::page);
  scene_.frame(step);
  // Starts at y = 70, beneath the back button that the next test clicks at y = 36, so the point
  // found belongs to a row and not to the header.
  const auto row = find_hand(scene_, step, {210, 70}, {210, page_height});
  ASSERT_TRUE(row.has_value());
  scene_.click(step, *row);
  EXPECT_EQ(app().screen, Screen::ticket("a1"));
  // Opening a request must also ask the backend for its thread, once and with the slug of the
  // clicked row.
  const auto loads = sent_of<backend::command::LoadTicket>();
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].slug, "a1");
}

TEST_F(SupportScreens, BackButtonsLeadToAccountAndToTheList) {
  struct Case {
    SceneStep part;
    Screen from, to;
  };
  const Case cases[] = {
      {support::page, Screen::of(SK::Support), Screen::of(SK::Account)},
      {support::new_ticket_page, Screen::of(SK::NewTicket), Screen::of(SK::Support)},
      {support::ticket_page, Screen::ticket("a1"), Screen::of(SK::Support)},
  };
  for (const Case& c : cases) {
    // Set directly instead of through navigate(), so the click is the one navigation under test.
    // The cases share a scene, and this also undoes the move made by the case before.
    app().screen = c.from;
    const SceneStep step = alone(c.part);
    scene_.frame(step);
    scene_.click(step, {40, 36});  // the back button of the page header
    EXPECT_EQ(app().screen, c.to) << to_string(c.from);
  }
}

TEST_F(SupportScreens, NewRequestBarOpensTheForm) {
  const SceneStep step = alone(support::footer_page);
  scene_.frame(step);
  scene_.click(step, {210, 38});
  EXPECT_EQ(app().screen, Screen::of(SK::NewTicket));
}

TEST_F(SupportScreens, ChosenCategorySurvivesLeavingTheForm) {
  const SceneStep step = alone(support::new_ticket_page);
  scene_.frame(step);
  // The choices carry one id name plus an index; index 1 has to be "billing" for the check below
  // to hold.
  const auto first = find_down(scene_, step, Context::make_id("support-category", 0), 30, 300);
  ASSERT_TRUE(first.has_value());
  // Looks for the second choice to the right of the first, on the same y and no further than x =
  // 400.
  const auto billing =
      find_widget(scene_, step, Context::make_id("support-category", 1), *first, {400, first->y}, 4);
  ASSERT_TRUE(billing.has_value());
  scene_.click(step, *billing);
  EXPECT_EQ(app().ticket_category, "billing");
  // Leaves and comes back through navigate(), since a form that resets itself on being opened
  // would lose the choice here. The frame that follows also catches a default put in while
  // drawing.
  app().navigate(Screen::of(SK::Support));
  app().navigate(Screen::of(SK::NewTicket));
  scene_.frame(step);
  EXPECT_EQ(app().ticket_category, "billing");
}

// Only a subject and a message with more than white space submit, trimmed, once.
TEST_F(SupportScreens, AFailedRequestWithoutAMessageShowsTheFormsOwnText) {
  const SceneStep step = alone(support::new_ticket_page);
  // Draws the form with the given error and returns the pixels, so two texts can be compared by
  // what the user would see.
  auto shown = [&](std::optional<std::string> error) {
    app().ticket_error = std::move(error);
    return scene_.render(step).rgba;
  };
  // The reference picture has the generic text put in explicitly. An empty error must look the
  // same, while no error at all and an error with a message of its own must each look different.
  const auto own = shown(std::string(i18n::tr(i18n::Lang::En, "support_error_generic")));
  EXPECT_EQ(shown(""), own);
  EXPECT_NE(shown(std::nullopt), own);
  EXPECT_NE(shown("Ticket limit reached"), own);
}

TEST_F(SupportScreens, SubmitIsGuardedAndSendsTheTrimmedRequestOnce) {
  const SceneStep step = alone(support::new_ticket_footer_page);
  const ImVec2 button{210, 38};
  // The category is part of the expected command, so it is fixed here and the cases vary just the
  // two text fields.
  app().ticket_category = "account";
  struct Case {
    std::string subject, message;
  };
  // Both fields empty, then a blank subject with a good message, then the reverse, so that neither
  // field alone can let the request through.
  for (const Case& c : {Case{"", ""}, Case{"  ", "Help"}, Case{"Help", "\n\t "}}) {
    app().ticket_subject = c.subject;
    app().ticket_message = c.message;
    scene_.frame(step);
    scene_.click(step, button);
    EXPECT_TRUE(scene_.sent().empty()) << "[" << c.subject << "] [" << c.message << "]";
    EXPECT_FALSE(app().ticket_sending);
  }
  // The outer spaces and line breaks must go, the inner ones stay. The old error is there to prove
  // that a new submit clears it.
  app().ticket_subject = "  Auto-connect  ";
  app().ticket_message = "\nHow do I turn it on?\n";
  app().ticket_error = "HTTP 500: earlier failure";
  scene_.frame(step);
  scene_.click(step, button);
  auto created = sent_of<backend::command::CreateTicket>();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0], (backend::command::CreateTicket{"Auto-connect", "account", "How do I turn it on?"}));
  EXPECT_TRUE(app().ticket_sending);
  EXPECT_FALSE(app().ticket_error.has_value());
  scene_.click(step, button);  // busy
  // The first command was already taken by sent_of(), so anything found here would come from the
  // second click.
  EXPECT_TRUE(scene_.sent().empty());

  // A failure re-enables the button and keeps the fields.
  scene_.world.post(backend::event::TicketCreated{std::unexpected(std::string("HTTP 429: slow down"))});
  // Applies the posted failure to the App; until then the form still counts as sending.
  app().pump_backend_events();
  EXPECT_EQ(app().ticket_error, std::optional<std::string>("HTTP 429: slow down"));
  scene_.frame(step);
  // No field is filled in again, so a second command can go out only if subject and message
  // outlived the failure.
  scene_.click(step, button);
  EXPECT_EQ(sent_of<backend::command::CreateTicket>().size(), 1u);
}

// Adds an open ticket to the support scene and one drawn frame of the reply bar. Clicks and typed
// text go to the two fixed points below, and replies() collects what was sent.
class ReplyBar : public SupportScreens {
 protected:
  void SetUp() override {
    SupportScreens::SetUp();
    app().screen = Screen::ticket("a1");
    scene_.frame(step_);
  }
  std::vector<backend::command::ReplyTicket> replies() { return sent_of<backend::command::ReplyTicket>(); }
  // Focuses the field, types the text and presses Enter in it.
  void type_and_enter(const std::string& text) {
    scene_.click(step_, field_);
    scene_.frame(step_, field_, false, text);
    // Enter comes in a frame after the text, so the field already holds the whole reply when it is
    // confirmed.
    scene_.frame(step_, field_, false, {}, {ImGuiKey_Enter});
    scene_.frame(step_, field_);
  }
  // Member initializers run before SetUp(), which already draws with this step.
  SceneStep step_ = alone(support::reply_page);
  // One point inside the text field and one on the round button to its right, both for a ui scale
  // of 1.
  const ImVec2 field_{100, 34}, send_{378, 34};
};

TEST_F(ReplyBar, SendButtonSendsTheTrimmedReplyOnce) {
  app().reply_text = "  Switzerland works, thanks!  ";
  scene_.click(step_, send_);
  auto sent = replies();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (backend::command::ReplyTicket{"a1", "Switzerland works, thanks!"}));
  EXPECT_TRUE(app().reply_sending);
  // Both ways of sending, the button and Enter, are tried while reply_sending is set;
  // can_send_reply() has to stop either.
  scene_.click(step_, send_);
  type_and_enter("");  // Enter in the field while the reply is out
  EXPECT_TRUE(replies().empty());

  // The answer empties the field and shows the new thread.
  tw_api::TicketDetailResponse updated = *app().ticket_detail.value();
  // The fixture thread has two messages, so the count checked below becomes 3.
  updated.messages.push_back({{}, "user", "Today, 11:02", "Switzerland works, thanks!"});
  scene_.world.post(backend::event::ReplySent{updated});
  app().pump_backend_events();
  EXPECT_FALSE(app().reply_sending);
  EXPECT_EQ(app().reply_text, "");
  EXPECT_EQ(app().ticket_detail.value()->messages.size(), 3u);
}

TEST_F(ReplyBar, EnterInTheFieldSends) {
  type_and_enter("Still failing");
  const auto sent = replies();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, "Still failing");
  EXPECT_EQ(sent[0].slug, "a1");

  // A failed reply keeps the text for another try.
  scene_.world.post(backend::event::ReplySent{std::unexpected(std::string("network error: timed out"))});
  app().pump_backend_events();
  EXPECT_EQ(app().reply_text, "Still failing");
  EXPECT_FALSE(app().reply_sending);
  scene_.frame(step_);
  scene_.click(step_, send_);
  // One and not two, because the first reply was taken out by the earlier call of replies().
  EXPECT_EQ(replies().size(), 1u);
}

TEST_F(ReplyBar, WhiteSpaceOnlyNeverSends) {
  type_and_enter("   ");
  // Shows that the typing did reach the field, so the missing command is due to the blank text. It
  // also shows that the field itself is not trimmed.
  EXPECT_EQ(app().reply_text, "   ");
  scene_.click(step_, send_);
  EXPECT_TRUE(replies().empty());
  EXPECT_FALSE(app().reply_sending);
}

TEST_F(ReplyBar, IsDrawnOnlyForALoadedRequestThatIsNotClosed) {
  struct Case {
    std::string what;
    std::function<void(App&)> set;
    bool drawn;
  };
  // A copy, because the cases overwrite the App's ticket. Those that need a loaded one put the
  // whole copy back first, so no status leaks from one case into the next.
  const tw_api::TicketDetailResponse fixture = *app().ticket_detail.value();
  const Case cases[] = {
      {"answered", [&](App& a) { a.ticket_detail.state = fixture; }, true},
      {"open", [&](App& a) { a.ticket_detail.state = fixture, std::get<2>(a.ticket_detail.state).ticket.status = "open"; }, true},
      {"closed", [&](App& a) { a.ticket_detail.state = fixture, std::get<2>(a.ticket_detail.state).ticket.status = "closed"; }, false},
      {"loading", [](App& a) { a.ticket_detail.set_loading(); }, false},
      {"not loaded", [](App& a) { a.ticket_detail.reset(); }, false},
      {"failed", [](App& a) { a.ticket_detail.state = Loadable<tw_api::TicketDetailResponse>::Failed{"HTTP 404: gone"}; }, false},
  };
  for (const Case& c : cases) {
    c.set(app());
    // Stays -1 if the step never runs, which the failure message then tells apart from a bar that
    // ran and took no height.
    float used = -1;
    // Calls reply_page without alone(), because the used height has to be read from the same
    // region right after the bar was laid out.
    scene_.frame([&](App& a, Region& region) {
      support::reply_page(a, region);
      used = region.used_height();
    });
    EXPECT_EQ(used > 0, c.drawn) << c.what << " used " << used;
  }
}

}  // namespace
}  // namespace tarnwell::gui::testing
