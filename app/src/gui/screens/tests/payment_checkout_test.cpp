// The payment page driven by clicks and by the backend's answers: choosing, paying once,
// the single-method shortcut, the trial link, retry, back, the error notice, the waiting
// view and the course of a payment through the events.
#include <gtest/gtest.h>

#include <initializer_list>

#include "payment_pages.h"
#include "tarnwell/gui/screens/payment.h"
#include "tarnwell/gui/screens/payment_selection.h"
#include "tarnwell/gui/widgets/painters.h"
#include "tw/testing/log_lines.h"

namespace tarnwell::gui::testing {
namespace {

namespace cmd = backend::command;
namespace ev = backend::event;
using SK = Screen::Kind;

// Drives the payment page from outside: clicks go in at computed coordinates, backend events are
// posted and pumped, and the tests read the queued commands, the opened links and the fields of
// App. PaymentPage holds the scene and works out where each control lies from the plan count and
// the geometry of the last frame. Anything that changes the layout therefore needs a draw before
// the next click, which answer() does itself; after writing to App directly, a test calls draw().
// Each test builds its own pages, so nothing carries over between them.
tw_api::Plan plan(std::string slug, std::uint32_t days, std::initializer_list<const char*> methods) {
  tw_api::Plan p;
  p.slug = std::move(slug);
  p.duration_days = days;
  p.price = 299;
  p.currency = "RUB";
  for (const char* id : methods) {
    tw_api::PaymentMethod m;
    m.id = id;
    m.label = std::string(id) + " label";
    p.payment_methods.push_back(std::move(m));
  }
  return p;
}

// The compact page (scale 1) over plans of our own: methods without subtitles are rows
// 72 high, so every control lies at a place the layout rules give.
class PaymentPage {
 public:
  // Replaces the fixture's plans and clears both selections, so that a test starts from the page's
  // own default choice. The screen is set directly, without navigation.
  explicit PaymentPage(std::vector<tw_api::Plan> plans)
      : scene_(page_scene_options(PageLook{}, 960)),
        page_(PageLook{}, screens::payment::show, screens::payment::footer) {
    // EXPECT and not ASSERT, since the fatal macros return from the function and cannot be used in
    // a constructor.
    EXPECT_TRUE(scene_.error().empty()) << scene_.error();
    app().plans.state = std::move(plans);
    app().selected_plan.reset();
    app().selected_method.reset();
    app().screen = Screen::of(SK::Payment);
    opened_ = std::make_shared<std::vector<std::string>>();
    // Records links in place of opening them. The lambda shares ownership of the list, so the list
    // lives as long as either the service or the page holds it.
    app().services().open_url = [opened = opened_](std::string_view url) -> tw::Status {
      opened->emplace_back(url);
      return {};
    };
    // The footer's height settles in the second frame.
    draw();
    draw();
    // The eyebrow's height depends on the font, so it is measured here; cards_top() and method()
    // need it before the first click.
    eyebrow_h_ = widgets::eyebrow("X").lay_out(scene_.ctx())->size().y;
  }

  App& app() { return scene_.app(); }
  Scene& scene() { return scene_; }
  const PageGeometry& geometry() const { return page_.geometry; }
  // Hands over the commands queued since the last call and leaves none behind, so a test that
  // checks several things about them keeps the result in a variable.
  std::vector<backend::BackendCommand> sent() { return scene_.sent(); }
  const std::vector<std::string>& opened() const { return *opened_; }

  void draw() { scene_.frame(std::ref(page_)); }
  // std::ref makes the scene draw with page_ itself; a copy would keep the new geometry to itself
  // and geometry() would go stale.
  void click(ImVec2 at) { scene_.click(std::ref(page_), at); }
  // Events as the backend would post them, applied as at the start of a frame.
  void answer(std::vector<backend::BackendEvent> events) {
    // All events are applied before the one draw, so states between them are never drawn.
    for (auto& e : events) scene_.world.post(std::move(e));
    app().pump_backend_events();
    draw();
  }

  // Places of the controls in the last frame.
  float x() const { return 210; }
  // 74 with one plan; from two plans on, a heading and its space of 10 push the cards down.
  float cards_top() const {
    const auto* plans = scene_app_plans();
    return 16 + 40 + 18 + (plans->size() >= 2 ? eyebrow_h_ + 10 : 0);
  }
  // Cards are 72 high and 10 apart, hence the step of 82; 36 is the middle of a card.
  ImVec2 card(std::size_t i) const { return {x(), cards_top() + 82 * static_cast<float>(i) + 36}; }
  // The last card has no gap after it, so 10 is taken off before the space of 18 and the heading.
  // With two plans, method(1) lies at y = 384 plus twice the eyebrow's height.
  ImVec2 method(std::size_t i) const {
    const float top = cards_top() + 82 * static_cast<float>(scene_app_plans()->size()) - 10 + 18 + eyebrow_h_ + 10;
    return {x(), top + 82 * static_cast<float>(i) + 36};
  }
  // The body's last controls, counted from its end above its bottom margin (24).
  float body_end() const { return geometry().body.min.y + geometry().body_used - 24; }
  // The footer's controls, below its top margin (14).
  ImVec2 pay_button() const { return {x(), geometry().footer.min.y + 14 + 24}; }
  // Past the margin of 14, the button of 49 and a space of 12, then half of the link's 18: 84
  // below the footer's top.
  ImVec2 trial_link() const { return {x(), geometry().footer.min.y + 14 + 49 + 12 + 9}; }
  ImVec2 back_button() const { return {40, 36}; }

 private:
  // The const_cast is there because scene_.app() is not const; the list is only read. The callers
  // dereference the result, so they may be used only while a list of plans is loaded.
  const std::vector<tw_api::Plan>* scene_app_plans() const {
    return const_cast<Scene&>(scene_).app().plans.value();
  }
  Scene scene_;
  PageFrame page_;
  float eyebrow_h_ = 0;
  std::shared_ptr<std::vector<std::string>> opened_;
};

// Reduces commands to their kind names, for tests where the payload does not matter and for
// readable failure messages.
std::vector<std::string> kinds(const std::vector<backend::BackendCommand>& sent) {
  std::vector<std::string> out;
  for (const auto& c : sent) out.emplace_back(backend::kind_name(c));
  return out;
}

TEST(PaymentCheckout, PayingWithTheChosenMethodSendsOneCheckout) {
  PaymentPage page({plan("month", 30, {"card", "crypto"}), plan("year", 365, {"card", "crypto"})});
  // With several methods a click on a row only records the choice; the checkout waits for the pay
  // button.
  page.click(page.method(1));
  EXPECT_EQ(page.app().selected_method, "crypto");
  EXPECT_TRUE(page.sent().empty());

  page.click(page.pay_button());
  page.click(page.pay_button());  // before the backend answers: the pending checkout holds it
  const auto sent = page.sent();
  ASSERT_EQ(sent.size(), 1u) << ::testing::PrintToString(kinds(sent));
  // No plan was clicked, so "year" is the page's default although "month" comes first in the list.
  // "US" is the locale of the scene.
  EXPECT_EQ(std::get<cmd::Checkout>(sent[0]), (cmd::Checkout{"year", "crypto", "US"}));

  // While the request is in flight, plan and method clicks are ignored.
  page.answer({ev::CheckoutPending{"crypto"}});
  page.click(page.card(0));
  page.click(page.method(0));
  // Still empty: the default plan is worked out when needed and not written into selected_plan.
  EXPECT_FALSE(page.app().selected_plan);
  EXPECT_EQ(page.app().selected_method, "crypto");
  page.click(page.pay_button());
  EXPECT_TRUE(page.sent().empty());

  // Once it has ended they count again, and the method is resolved against the new plan.
  page.answer({ev::CheckoutPending{std::nullopt}});
  page.click(page.card(0));
  EXPECT_EQ(page.app().selected_plan, "month");
  page.click(page.pay_button());
  const auto again = page.sent();
  ASSERT_EQ(again.size(), 1u);
  // "crypto" carries over because the month plan offers it too.
  EXPECT_EQ(std::get<cmd::Checkout>(again[0]), (cmd::Checkout{"month", "crypto", "US"}));
}

TEST(PaymentCheckout, ASingleMethodRowChecksOutAtOnce) {
  struct Case {
    const char* name;
    std::initializer_list<const char*> methods;
    backend::BackendCommand expected;
  };
  // The trial is not counted as a method row, and store methods are left out as well. The first
  // case is left with "card" alone; the second with nothing to pay by here, so its single row
  // leads to the website.
  const Case cases[] = {
      {"one method", {"trial", "card"}, cmd::Checkout{"only", "card", "US"}},
      {"only store methods: the website", {"trial", "apple_iap", "google_play"}, cmd::OpenPaymentPage{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaymentPage page({plan("only", 30, c.methods)});
    page.click(page.method(0));
    const auto sent = page.sent();
    ASSERT_EQ(sent.size(), 1u) << ::testing::PrintToString(kinds(sent));
    EXPECT_EQ(sent[0], c.expected);
    EXPECT_FALSE(page.app().selected_method);  // a single method is never selected
  }
}

TEST(PaymentCheckout, TheTrialLinkFollowsTheFirstPlanOfferingATrial) {
  struct Case {
    const char* name;
    std::string locale;
  };
  for (const Case& c : {Case{"a locale with a region", "US"}, Case{"a bare language", ""}}) {
    SCOPED_TRACE(c.name);
    // Neither of the first two plans has a trial and the last two do, so "quarter" shows that list
    // order decides, not the plan chosen by default.
    PaymentPage page({plan("year", 365, {"card"}), plan("month", 30, {"card"}), plan("quarter", 90, {"trial", "card"}),
                      plan("half", 180, {"trial"})});
    // Set after the page has been built and drawn, so the checkout must read the locale later than
    // that. An empty one is passed on as it is.
    page.scene().world.locale = c.locale;
    page.click(page.trial_link());
    const auto sent = page.sent();
    ASSERT_EQ(sent.size(), 1u) << ::testing::PrintToString(kinds(sent));
    EXPECT_EQ(std::get<cmd::Checkout>(sent[0]), (cmd::Checkout{"quarter", "trial", c.locale}));
    // The trial in flight holds the link and the pay button.
    page.answer({ev::CheckoutPending{"trial"}});
    page.click(page.trial_link());
    page.click(page.pay_button());
    EXPECT_TRUE(page.sent().empty());
  }
}

TEST(PaymentCheckout, WithoutATrialTheNoteFollowsThePayButton) {
  PaymentPage with({plan("month", 30, {"trial", "card"})});
  PaymentPage without({plan("month", 30, {"card"})});
  // Margins 14 + 14, the button 49, the link 12 + 18, the note 12 + 16.
  EXPECT_FLOAT_EQ(with.geometry().footer_used, 28 + 49 + 30 + 28);
  EXPECT_FLOAT_EQ(without.geometry().footer_used, 28 + 49 + 28);
  // Without the link the note moves up to 75 to 91 below the footer's top. The click at 84 lands
  // on it and must send nothing.
  without.click(without.trial_link());
  EXPECT_TRUE(without.sent().empty());
}

TEST(PaymentCheckout, RetryAfterAFailedLoadAsksAgain) {
  PaymentPage page({});
  // The constructor always stores a loaded list, so the failure is put in afterwards and drawn
  // before the click.
  page.app().plans.state = decltype(App::plans)::Failed{"timeout"};
  page.draw();
  // The retry button follows the error text, whose height depends on the font. The click goes 16
  // below the button's top.
  const float text_h =
      StyledText("x", FontFamily::Jk400, 13, palette()[26]).lay_out(page.scene().ctx())->size().y;
  page.click({50, 16 + 40 + 18 + text_h + 12 + 16});
  // The state turns to loading with the click itself, without waiting for the backend.
  EXPECT_TRUE(page.app().plans.loading());
  EXPECT_EQ(kinds(page.sent()), std::vector<std::string>{"LoadPlans"});
  EXPECT_EQ(page.geometry().footer_used, 0);  // no footer without a loaded list
}

TEST(PaymentCheckout, BackCancelsTheWatchAndGoesHome) {
  // CancelPayment goes out in both cases, so leaving the page does not depend on a watch being
  // known here.
  for (bool watching : {true, false}) {
    SCOPED_TRACE(watching ? "watching" : "not watching");
    PaymentPage page({plan("month", 30, {"card"})});
    if (watching) page.app().payment_watch = "https://pay.example/1";
    page.draw();
    page.click(page.back_button());
    EXPECT_EQ(kinds(page.sent()), std::vector<std::string>{"CancelPayment"});
    EXPECT_FALSE(page.app().payment_watch);
    EXPECT_EQ(page.app().screen, Screen::of(SK::Home));
  }
}

TEST(PaymentCheckout, ARefusedCheckoutOffersTheWebsite) {
  PaymentPage page({plan("month", 30, {"card", "crypto"})});
  // The true marks the refusal as forbidden, which brings up the website button; answer() also
  // redraws, so body_end() already counts the notice.
  page.answer({ev::CheckoutFailed{"Not allowed here", true}});
  // The button sits above the redeem link (20) and its space (18); it is 44 high.
  page.click({page.x(), page.body_end() - 20 - 18 - 22});
  EXPECT_EQ(kinds(page.sent()), std::vector<std::string>{"OpenPaymentPage"});
  EXPECT_FALSE(page.app().checkout_error);
}

TEST(PaymentCheckout, TheWaitingViewCancelsAndOpensOnlySafePages) {
  PaymentPage page({plan("month", 30, {"card", "crypto"}), plan("year", 365, {"card", "crypto"})});
  // Picks a method other than the first, so that the check after cancelling can tell a kept choice
  // from a reset one.
  page.click(page.method(1));
  page.answer({ev::PaymentWatch{"https://pay.example/checkout/42"}});
  EXPECT_EQ(page.geometry().footer_used, 0);  // no footer while waiting
  const ImVec2 cancel{page.x(), page.body_end() - 22};
  // Counted upwards from the body's end: the cancel button of 44, a space of 14 and half of the
  // link's 22.
  const ImVec2 open_again{page.x(), page.body_end() - 44 - 14 - 11};

  auto& log = tw::testing::LogLines::install(tw::log::Level::Info);
  page.click(open_again);
  EXPECT_EQ(page.opened(), std::vector<std::string>{"https://pay.example/checkout/42"});
  EXPECT_TRUE(page.sent().empty());  // opened from here, nothing queued

  // Only the https address is opened. Each of these schemes must leave the list of opened links at
  // its one earlier entry and write a single warning.
  for (const char* url : {"http://pay.example/checkout/42", "file:///etc/passwd", "javascript:alert(1)"}) {
    SCOPED_TRACE(url);
    page.app().payment_watch = url;
    page.draw();
    // Drops the lines logged so far, so that the count below covers this click alone.
    log.take();
    page.click(open_again);
    EXPECT_EQ(page.opened().size(), 1u);
    const auto lines = log.take(false);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("WARN not opening a link")) << lines[0];
  }

  page.click(cancel);
  EXPECT_EQ(kinds(page.sent()), std::vector<std::string>{"CancelPayment"});
  EXPECT_FALSE(page.app().payment_watch);
  EXPECT_EQ(page.app().screen, Screen::of(SK::Payment));
  EXPECT_EQ(page.app().selected_method, "crypto");  // the choice survives
  EXPECT_EQ(screens::payment::payment_view(page.app()), screens::payment::PaymentView::Plans);
}

// The course of a payment through the backend's answers, from the payment screen or
// another one.
TEST(PaymentCheckout, TheCourseOfAPaymentFollowsTheEvents) {
  using V = screens::payment::PaymentView;
  // The screen and events are the input; the fields after them are the state expected once all
  // events have been applied.
  struct Case {
    const char* name;
    SK from;
    std::vector<backend::BackendEvent> events;
    std::optional<std::string> pending;
    std::optional<std::string> error;
    bool forbidden;
    std::optional<std::string> watch;
    SK screen;
    V view;
    std::vector<std::string> sent;
  };
  const std::string url = "https://pay.example/checkout/42";
  // A failure clears the pending method without a separate ended event. A refusal met on another
  // screen moves to the payment screen and loads the plans again. PaymentDone ends the watch
  // everywhere but goes home only from the payment screen, so someone on Devices stays there.
  const Case cases[] = {
      {"request in flight", SK::Payment, {ev::CheckoutPending{"card"}}, "card", {}, false, {}, SK::Payment, V::Plans, {}},
      {"request ended", SK::Payment, {ev::CheckoutPending{"card"}, ev::CheckoutPending{std::nullopt}}, {}, {}, false,
       {}, SK::Payment, V::Plans, {}},
      {"failed", SK::Payment, {ev::CheckoutPending{"card"}, ev::CheckoutFailed{"Service down", false}}, {},
       "Service down", false, {}, SK::Payment, V::Plans, {}},
      {"refused elsewhere", SK::Devices, {ev::CheckoutFailed{"Forbidden", true}}, {}, "Forbidden", true, {},
       SK::Payment, V::Plans, {"LoadPlans"}},
      {"waiting", SK::Payment, {ev::CheckoutPending{std::nullopt}, ev::PaymentWatch{url}}, {}, {}, false, url,
       SK::Payment, V::Waiting, {}},
      {"given up", SK::Payment, {ev::PaymentWatch{url}, ev::PaymentWatch{std::nullopt}}, {}, {}, false, {},
       SK::Payment, V::Plans, {}},
      {"paid while watching", SK::Payment, {ev::PaymentWatch{url}, ev::PaymentWatch{std::nullopt}, ev::PaymentDone{}},
       {}, {}, false, {}, SK::Home, V::Plans, {}},
      {"paid at once", SK::Payment, {ev::PaymentDone{}}, {}, {}, false, {}, SK::Home, V::Plans, {}},
      {"paid while elsewhere", SK::Devices, {ev::PaymentWatch{url}, ev::PaymentDone{}}, {}, {}, false, {},
       SK::Devices, V::Plans, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaymentPage page({plan("month", 30, {"card", "crypto"})});
    // Set directly so that no navigation queues a command; whatever sent() returns below comes
    // from the events.
    page.app().screen = Screen::of(c.from);
    page.answer(c.events);
    EXPECT_EQ(page.app().checkout_pending, c.pending);
    EXPECT_EQ(page.app().checkout_error, c.error);
    EXPECT_EQ(page.app().checkout_forbidden, c.forbidden);
    EXPECT_EQ(page.app().payment_watch, c.watch);
    EXPECT_EQ(page.app().screen, Screen::of(c.screen));
    // The view is derived from App whatever the screen, so it is checked on Home and Devices too.
    EXPECT_EQ(screens::payment::payment_view(page.app()), c.view);
    EXPECT_EQ(kinds(page.sent()), c.sent);
  }
}

}  // namespace
}  // namespace tarnwell::gui::testing
