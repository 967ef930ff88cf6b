/*
 * Compares the support list, the new-ticket form and the ticket thread with golden images, each
 * page drawn with its footer by page_step. One parameterized suite runs every page through both
 * layouts, languages and themes on fixture data. The other builds a compact scene, lets the case's
 * function change the app's state directly, and only then renders, so loading, failed and sending
 * states hold still without a backend. Golden names also serve as test names once their dashes are
 * replaced, so they have to be unique within a suite.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support_scenes.h"

namespace tarnwell::gui::testing {
namespace {

struct PageCase {
  std::string page;  // support, newticket, ticket
  Layout layout;
  i18n::Lang lang;
  bool dark;
};

// Joins page, layout, language and theme: "support" in the wide Russian dark look gives
// "support-list-wide-ru-dark". The last branch takes whatever is neither "ticket" nor "support",
// so a further page needs a branch of its own to avoid sharing the new-ticket images.
std::string golden_name(const PageCase& c) {
  const std::string prefix = c.page == "ticket" ? "ticket" : c.page == "support" ? "support-list" : "support-newticket";
  return fmt::format("{}-{}-{}-{}", prefix, c.layout == Layout::Wide ? "wide" : "compact",
                     c.lang == i18n::Lang::Ru ? "ru" : "en", c.dark ? "dark" : "light");
}

// Three pages by two layouts, two languages and two themes make 24 cases.
std::vector<PageCase> all_cases() {
  std::vector<PageCase> out;
  for (const char* page : {"support", "newticket", "ticket"})
    for (Layout l : {Layout::Wide, Layout::Compact})
      for (i18n::Lang lang : {i18n::Lang::En, i18n::Lang::Ru})
        for (bool dark : {false, true}) out.push_back({page, l, lang, dark});
  return out;
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so
// "ticket-wide-en-light" becomes "ticket_wide_en_light". The string is taken by value and the copy
// is edited.
std::string test_name(std::string n) {
  std::replace(n.begin(), n.end(), '-', '_');
  return n;
}

// Each page with its footer, from the fixture requests and the fixture thread.
class SupportGolden : public ::testing::TestWithParam<PageCase> {};

TEST_P(SupportGolden, Page) {
  const PageCase c = GetParam();
  const PageFunctions fns = page_functions(c.page);
  // The options are given by position and so depend on the field order of SceneOptions. The width
  // is 490 for the wide card (560 times 0.875) and 420 for the compact page. The page name picks
  // both the fixture screen and, above, the functions that draw it.
  Scene scene(SceneOptions{{page_width(c.layout, fns), 760}, c.dark, c.lang, true, c.page});
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  EXPECT_TRUE(matches_golden(golden_name(c), scene.render(page_step(fns, c.layout))));
}

INSTANTIATE_TEST_SUITE_P(Pages, SupportGolden, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) { return test_name(golden_name(info.param)); });

// States of the pages, in the compact English light layout.
struct StateCase {
  std::string name;  // golden file name
  std::string page;
  std::function<void(App&)> set;
};

class SupportStateGolden : public ::testing::TestWithParam<StateCase> {};

TEST_P(SupportStateGolden, Page) {
  const StateCase& c = GetParam();
  Scene scene(SceneOptions{{420, 900}});
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  // Must come after the scene is built, as it replaces parts of the fixture data, and before the
  // render that shows the result.
  c.set(scene.app());
  EXPECT_TRUE(matches_golden(c.name, scene.render(page_step(page_functions(c.page), Layout::Compact))));
}

// The thread in the app itself, by reference, so that edits reach the page. std::get throws unless
// the detail is loaded, so this suits only cases that start from the fixture thread.
tw_api::TicketDetailResponse& detail(App& app) { return std::get<tw_api::TicketDetailResponse>(app.ticket_detail.state); }

INSTANTIATE_TEST_SUITE_P(
    States, SupportStateGolden,
    ::testing::Values(
        StateCase{"support-list-loading", "support", [](App& app) { app.tickets.set_loading(); }},
        StateCase{"support-list-failed", "support",
                  [](App& app) {
                    app.tickets.state = Loadable<std::vector<tw_api::SupportTicket>>::Failed{"HTTP 503: maintenance"};
                  }},
        StateCase{"support-list-empty", "support", [](App& app) { app.tickets.state = std::vector<tw_api::SupportTicket>{}; }},
        // A long subject wraps and makes its row taller; an empty ref shows "#" alone; an
        // unknown status and category read as open and other.
        StateCase{"support-list-edges", "support",
                  [](App& app) {
                    // Takes the place of the whole fixture list, so the image holds this one row.
                    std::vector<tw_api::SupportTicket> list;
                    tw_api::SupportTicket t;
                    t.ref = "";
                    t.slug = "z9";
                    t.subject = "The app disconnects every few minutes on hotel Wi-Fi and will not reconnect "
                                "until I restart it";
                    t.category = "refund";
                    t.status = "pending";
                    t.updated_label = "just now";
                    list.push_back(t);
                    app.tickets.state = list;
                  }},
        StateCase{"support-newticket-error", "newticket",
                  [](App& app) {
                    app.ticket_category = "billing";
                    app.ticket_subject = "Charged twice";
                    app.ticket_message = "My card was charged twice for the monthly plan.";
                    app.ticket_error = "HTTP 429: too many requests";
                  }},
        StateCase{"support-newticket-sending", "newticket",
                  [](App& app) {
                    app.ticket_subject = "Charged twice";
                    app.ticket_message = "My card was charged twice.";
                    // Only the flag is set and no request runs, so the state lasts through all the
                    // frames of the render.
                    app.ticket_sending = true;
                  }},
        StateCase{"ticket-loading", "ticket", [](App& app) { app.ticket_detail.set_loading(); }},
        StateCase{"ticket-failed", "ticket",
                  [](App& app) {
                    app.ticket_detail.state = Loadable<tw_api::TicketDetailResponse>::Failed{"HTTP 404: not found"};
                  }},
        StateCase{"ticket-closed", "ticket", [](App& app) { detail(app).ticket.status = "closed"; }},
        // "User" with a capital and an empty sender are the team's; short messages give
        // narrow bubbles.
        StateCase{"ticket-senders", "ticket",
                  [](App& app) {
                    // The messages are added after those of the fixture thread. Only the last,
                    // with "user" in lower case, counts as the user's own.
                    auto& d = detail(app);
                    d.messages.push_back({{}, "User", "Today, 11:00", "Capital U"});
                    d.messages.push_back({{}, "", "Today, 11:01", "No sender"});
                    d.messages.push_back({{}, "user", "Today, 11:02", "Ok"});
                  }},
        StateCase{"ticket-reply-typed", "ticket", [](App& app) { app.reply_text = "Switzerland works, thanks!"; }},
        StateCase{"ticket-reply-spaces", "ticket", [](App& app) { app.reply_text = "    "; }},
        StateCase{"ticket-reply-sending", "ticket",
                  [](App& app) {
                    app.reply_text = "Switzerland works, thanks!";
                    app.reply_sending = true;
                  }}),
    [](const auto& info) { return test_name(info.param.name); });

}  // namespace
}  // namespace tarnwell::gui::testing
