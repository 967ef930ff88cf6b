// The sign-in page driven through off-screen frames: typing, submitting with the button or
// Enter, what each submit queues, the moves between the forms and the browser sign-in.
#include <gtest/gtest.h>

#include <variant>

#include "i18n/i18n.h"
#include "login_page.h"

namespace tarnwell::gui::testing {
namespace {

namespace cmd = backend::command;

// Returns an owned string, so the result can be compared with App::signin_error or wrapped in an
// optional of the same type, as the submit test does.
std::string tr_en(std::string_view key) { return std::string(i18n::tr(i18n::Lang::En, key)); }

// A macro and not a function, because ASSERT_TRUE returns from the function it expands in: inside
// a helper it would leave only the helper, and the test would go on with a scene that failed to
// start.
#define REQUIRE_PAGE(page) ASSERT_TRUE((page).scene().error().empty()) << (page).scene().error()

// One page serves all the cases in turn, so this also covers switching from form to form. Both
// flags are set in every round, so no case inherits a mode from the one before.
TEST(LoginForm, WhichFormShowsForWhichState) {
  struct Case {
    bool register_mode, code_mode;
    // What the form must show. The e-mail, password and browser controls have no column of their
    // own: they are expected exactly when the code field is absent. The code button is expected
    // together with the sign-up button.
    bool confirm, code, sign_up_button, footer;
  };
  const Case cases[] = {
      {false, false, false, false, true, false},  // sign-in
      {true, false, true, false, false, true},    // create account
      {false, true, false, true, false, true},    // code
      {true, true, false, true, false, true},     // code mode wins over register mode
  };
  LoginPage page;
  REQUIRE_PAGE(page);
  for (const Case& c : cases) {
    page.app().signin_register = c.register_mode;
    page.app().signin_code_mode = c.code_mode;
    // The card takes the form's height in the next frames; until then the lowest controls
    // lie outside it.
    for (int i = 0; i < 3; ++i) page.frame();
    // The trace prints the two flags as digits: "10" is the create-account form, "01" the code
    // form.
    SCOPED_TRACE(::testing::Message() << c.register_mode << c.code_mode);
    EXPECT_EQ(page.placed(Control::Email).has_value(), !c.code);
    EXPECT_EQ(page.placed(Control::Password).has_value(), !c.code);
    EXPECT_EQ(page.placed(Control::Confirm).has_value(), c.confirm);
    EXPECT_EQ(page.placed(Control::Code).has_value(), c.code);
    EXPECT_EQ(page.placed(Control::SignUpButton).has_value(), c.sign_up_button);
    EXPECT_EQ(page.placed(Control::CodeButton).has_value(), c.sign_up_button);
    EXPECT_EQ(page.placed(Control::BrowserButton).has_value(), !c.code);
    EXPECT_EQ(page.placed(Control::FooterLink).has_value(), c.footer);
    const std::optional<Rect> main = page.placed(Control::Submit);
    ASSERT_TRUE(main.has_value());
    // 440 - 48 gives 392, and it is the same in every form, so switching modes must not change the
    // width of the main button.
    EXPECT_NEAR(main->width(), 440 - 48, 0.01);  // the column is W wide
  }
}

TEST(LoginForm, TypingFillsTheFieldsAndThePasswordIsMasked) {
  LoginPage page;
  REQUIRE_PAGE(page);
  page.frame();
  // The outer spaces must survive typing. Trimming belongs to the submit, which applies it to the
  // e-mail and not to the password.
  page.type_into(Control::Email, "  anna@example.com ");
  page.type_into(Control::Password, "pw secret ");
  EXPECT_EQ(page.app().signin_email, "  anna@example.com ");
  EXPECT_EQ(page.app().signin_password, "pw secret ");

  // Two passwords of the same length look the same; two e-mails do not.
  auto field_pixels = [&](const std::optional<Rect>& field, const Image& image) {
    std::vector<std::uint8_t> out;
    // Two pixels are left off on each side so that the field's edge stays out of the comparison: a
    // field from y = 100 to 140 gives rows 102 to 137. Rectangle coordinates index the image
    // directly, which needs one pixel per point.
    for (int y = int(field->min.y) + 2; y < int(field->max.y) - 2; ++y)
      for (int x = int(field->min.x) + 2; x < int(field->max.x) - 2; ++x)
        for (int c = 0; c < 4; ++c) out.push_back(image.rgba[(std::size_t(y) * image.width + std::size_t(x)) * 4 + c]);
    return out;
  };
  page.scene().click(page.step(), {5, 5});  // leave the field: it shows the stored text again
  // Both e-mails have 16 characters and both passwords 8, so between the two images only the
  // letters differ, not the lengths. That makes equal password pixels proof of masking, and the
  // e-mail comparison proof that the method can see a difference at all.
  page.app().signin_email = "anna@example.com";
  page.app().signin_password = "abcdefgh";
  const Image a = page.render();
  page.app().signin_email = "olga@example.org";
  page.app().signin_password = "zyxwvuts";
  const Image b = page.render();
  EXPECT_EQ(field_pixels(page.placed(Control::Password), a), field_pixels(page.placed(Control::Password), b));
  EXPECT_NE(field_pixels(page.placed(Control::Email), a), field_pixels(page.placed(Control::Email), b));
}

// How a submit is asked for.
enum class Submit { Button, EnterInEmail, EnterInPassword, EnterInConfirm };

// One submit and its outcome. At most one of the last two members is set. With neither set the
// submit must be ignored: no command, no error and no busy state, as for Enter in the e-mail field
// of the create-account form.
struct SubmitCase {
  const char* name;
  bool register_mode;
  std::string email, password, confirm;
  Submit how;
  std::optional<cmd::SignIn> sent;        // what is queued
  std::optional<std::string> error_key;   // or the error shown
};

// The button submits by the click itself, so that case returns early. For the others the click
// only puts the focus in the field, and Enter then acts on the field that has it. The frame after
// the key lets the page finish handling it before the caller looks at the queue.
void request_submit(LoginPage& page, Submit how) {
  switch (how) {
    case Submit::Button: page.click(Control::Submit); return;
    case Submit::EnterInEmail: page.click(Control::Email); break;
    case Submit::EnterInPassword: page.click(Control::Password); break;
    case Submit::EnterInConfirm: page.click(Control::Confirm); break;
  }
  page.press(ImGuiKey_Enter);
  page.frame();
}

// The cases also fix the order of the checks. "abc" without a confirmation is both too short and
// different from the confirmation, yet the error must be the one for empty fields. An e-mail of
// spaces counts as empty because it is trimmed first.
TEST(LoginForm, SubmitValidatesThenQueuesSignIn) {
  const SubmitCase cases[] = {
      {"trimmed e-mail, password as typed", false, "  anna@example.com ", "pass ", "", Submit::Button,
       cmd::SignIn{"anna@example.com", "pass ", false}, std::nullopt},
      {"Enter in the e-mail field signs in", false, "a@b.c", "x", "", Submit::EnterInEmail,
       cmd::SignIn{"a@b.c", "x", false}, std::nullopt},
      {"Enter in the password field signs in", false, "a@b.c", "x", "", Submit::EnterInPassword,
       cmd::SignIn{"a@b.c", "x", false}, std::nullopt},
      {"e-mail of spaces", false, "   ", "secret", "", Submit::Button, std::nullopt, "err_fill_fields"},
      {"no password, by Enter", false, "a@b.c", "", "", Submit::EnterInEmail, std::nullopt, "err_fill_fields"},
      {"create account", true, " new@b.c", "abcdef", "abcdef", Submit::Button,
       cmd::SignIn{"new@b.c", "abcdef", true}, std::nullopt},
      {"create account by Enter in the confirmation", true, "new@b.c", "abcdef", "abcdef", Submit::EnterInConfirm,
       cmd::SignIn{"new@b.c", "abcdef", true}, std::nullopt},
      {"create account by Enter in the password", true, "new@b.c", "abcdef", "abcdef", Submit::EnterInPassword,
       cmd::SignIn{"new@b.c", "abcdef", true}, std::nullopt},
      {"Enter in the e-mail field does not create an account", true, "new@b.c", "abcdef", "abcdef",
       Submit::EnterInEmail, std::nullopt, std::nullopt},
      {"three letters, no confirmation", true, "a@b.c", "abc", "", Submit::Button, std::nullopt, "err_fill_fields"},
      {"three letters twice", true, "a@b.c", "abc", "abc", Submit::Button, std::nullopt, "err_password_length"},
      {"confirmation differs", true, "a@b.c", "abcdef", "abcdeg", Submit::Button, std::nullopt,
       "err_password_mismatch"},
  };
  for (const SubmitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh page for each case keeps queued commands, errors and the busy flag of one case out
    // of the next.
    LoginPage page;
    REQUIRE_PAGE(page);
    App& app = page.app();
    app.signin_register = c.register_mode;
    app.signin_email = c.email;
    app.signin_password = c.password;
    app.signin_confirm = c.confirm;
    page.frame();
    request_submit(page, c.how);
    // sent() hands over the commands queued since its last call, so it is called once here and the
    // result kept.
    const auto sent = page.scene().sent();
    if (c.sent) {
      // The size is asserted, not just expected, because the next lines index the first element.
      ASSERT_EQ(sent.size(), 1u);
      ASSERT_TRUE(std::holds_alternative<cmd::SignIn>(sent[0]));
      EXPECT_EQ(std::get<cmd::SignIn>(sent[0]), *c.sent);
      // Busy is set by the submit itself, before any answer from the backend has been applied.
      EXPECT_TRUE(app.signin_busy);
    } else {
      EXPECT_TRUE(sent.empty());
      EXPECT_FALSE(app.signin_busy);
    }
    // With no error_key the error must be absent, which holds for accepted submits and for the
    // ignored one alike.
    EXPECT_EQ(app.signin_error, c.error_key ? std::optional(tr_en(*c.error_key)) : std::nullopt);
    // The fields keep what was typed.
    EXPECT_EQ(app.signin_email, c.email);
    EXPECT_EQ(app.signin_password, c.password);
    EXPECT_EQ(app.signin_confirm, c.confirm);
  }
}

// The error is stored as finished text, not as a translation key, so its language is the one in
// use when the submit happened.
TEST(LoginForm, ErrorsAreTranslatedAtTheMomentOfTheSubmit) {
  LoginPage page({}, {.lang = i18n::Lang::Ru});
  REQUIRE_PAGE(page);
  page.frame();
  page.click(Control::Submit);
  EXPECT_EQ(page.app().signin_error, std::string(i18n::tr(i18n::Lang::Ru, "err_fill_fields")));
  // Guards the check above: if both languages gave the same text, that check would pass whichever
  // one the page had used.
  EXPECT_NE(page.app().signin_error, tr_en("err_fill_fields"));
}

TEST(LoginForm, WhileBusyNothingSubmitsAndTheOutlineButtonsAreOff) {
  for (const bool code_mode : {false, true}) {
    SCOPED_TRACE(code_mode ? "code form" : "sign-in form");
    LoginPage page;
    REQUIRE_PAGE(page);
    App& app = page.app();
    // Every field of both forms is filled in validly, so the busy flag is the only thing left that
    // can stop a submit.
    app.signin_email = "a@b.c";
    app.signin_password = "secret";
    app.signin_code = "ABCD2345";
    app.signin_code_mode = code_mode;
    app.signin_busy = true;
    page.frame();
    page.click(Control::Submit);
    // The same submit is tried by keyboard as well, since a disabled button alone would not stop
    // Enter in a field.
    page.click(code_mode ? Control::Code : Control::Password);
    page.press(ImGuiKey_Enter);
    page.frame();
    EXPECT_TRUE(page.scene().sent().empty());
    EXPECT_TRUE(app.signin_busy);
    // These two buttons exist in the plain sign-in form only, so the code form has nothing to
    // click here.
    if (!code_mode) {
      page.click(Control::SignUpButton);
      page.click(Control::CodeButton);
      EXPECT_FALSE(app.signin_register);
      EXPECT_FALSE(app.signin_code_mode);
    }
    // The answer ends busy and the same form can be sent again.
    app.apply(backend::event::SignInFailed{"Wrong password"});
    page.frame();
    EXPECT_FALSE(app.signin_busy);
    EXPECT_EQ(app.signin_error, "Wrong password");
    // The texts set at the start are still in place, so one click is enough to queue exactly one
    // command.
    page.click(Control::Submit);
    EXPECT_EQ(page.scene().sent().size(), 1u);
  }
}

// With no backend no answer could ever end the busy state, so a submit must not leave it set: the
// form would stay locked.
TEST(LoginForm, WithoutABackendSubmitsClearBusyAndSendNothing) {
  for (const bool code_mode : {false, true}) {
    LoginPage page;
    REQUIRE_PAGE(page);
    App& app = page.app();
    app.backend.reset();
    app.signin_email = "a@b.c";
    app.signin_password = "secret";
    app.signin_code = "ABCD";
    app.signin_code_mode = code_mode;
    // The old error shows that the submit really ran. Had the click been ignored, busy would be
    // false as well, but this text would still be there.
    app.signin_error = "old";
    page.frame();
    page.click(Control::Submit);
    EXPECT_FALSE(app.signin_busy) << code_mode;
    EXPECT_FALSE(app.signin_error.has_value()) << code_mode;
  }
}

// Busy affects the two ways back differently: the create-account form can be left while a request
// runs, the code form cannot.
TEST(LoginForm, MovesBetweenFormsClearTheErrorAndKeepTheTexts) {
  struct Case {
    const char* name;
    bool register_mode, code_mode, busy;
    Control control;
    bool register_after, code_after;
  };
  const Case cases[] = {
      {"sign-up button", false, false, false, Control::SignUpButton, true, false},
      {"code button", false, false, false, Control::CodeButton, false, true},
      {"back to sign-in", true, false, false, Control::FooterLink, false, false},
      {"back to sign-in while busy", true, false, true, Control::FooterLink, false, false},
      {"back from the code form", false, true, false, Control::FooterLink, false, false},
      {"back from the code form while busy is ignored", false, true, true, Control::FooterLink, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginPage page;
    REQUIRE_PAGE(page);
    App& app = page.app();
    app.signin_register = c.register_mode;
    app.signin_code_mode = c.code_mode;
    app.signin_busy = c.busy;
    app.signin_email = "a@b.c";
    app.signin_password = "secret";
    // Differs from the password in its last letter, so a move that copied one field into the other
    // would be noticed.
    app.signin_confirm = "secreT";
    app.signin_code = "AB12";
    app.signin_error = "Something failed";
    page.frame();
    page.click(c.control);
    EXPECT_EQ(app.signin_register, c.register_after);
    EXPECT_EQ(app.signin_code_mode, c.code_after);
    // The error must go exactly when the form changed. For the ignored click in the busy code form
    // both flags stay as they were, so moved is false and the error has to remain.
    const bool moved = c.register_after != c.register_mode || c.code_after != c.code_mode;
    EXPECT_EQ(app.signin_error.has_value(), !moved);
    EXPECT_EQ(app.signin_email, "a@b.c");
    EXPECT_EQ(app.signin_password, "secret");
    EXPECT_EQ(app.signin_confirm, "secreT");
    EXPECT_EQ(app.signin_code, "AB12");
    EXPECT_TRUE(page.scene().sent().empty());
  }
}

// The error is put in directly, without a submit, so only the click and the typing can remove it.
// The confirmation field is the exception: typing there leaves the error on show.
TEST(LoginForm, EditingClearsTheErrorExceptInTheConfirmation) {
  struct Case {
    bool register_mode, code_mode;
    Control field;
    bool cleared;
  };
  const Case cases[] = {
      {false, false, Control::Email, true},
      {false, false, Control::Password, true},
      {true, false, Control::Confirm, false},
      {false, true, Control::Code, true},
  };
  for (const Case& c : cases) {
    LoginPage page;
    REQUIRE_PAGE(page);
    App& app = page.app();
    app.signin_register = c.register_mode;
    app.signin_code_mode = c.code_mode;
    app.signin_error = "Passwords do not match";
    page.frame();
    // Clicking and typing are separate steps, to tell focusing a field from editing it.
    page.click(c.field);
    EXPECT_TRUE(app.signin_error.has_value()) << "a click alone changes nothing";
    page.type_into(c.field, "x");
    EXPECT_EQ(app.signin_error.has_value(), !c.cleared) << c.register_mode << c.code_mode;
  }
}

TEST(LoginForm, CodeFieldFiltersAsItIsTyped) {
  LoginPage page;
  REQUIRE_PAGE(page);
  App& app = page.app();
  app.signin_code_mode = true;
  page.frame();
  // Letters become capitals, the hyphen stays, and the space and the Cyrillic letter are dropped,
  // which leaves six characters.
  page.type_into(Control::Code, "ab-c d3ж");
  EXPECT_EQ(app.signin_code, "AB-CD3");
  // The field still has the focus from the typing above, so further text can go in with a plain
  // frame.
  page.scene().frame(page.step(), LoginPage::off_screen, false, "e");
  EXPECT_EQ(app.signin_code, "AB-CD3E");  // the field goes on from the filtered text
  // The limit is 12 characters, hyphen included. Seven are there already, so of the twelve pasted
  // letters only the first five, F to K without I, get in, and the rest are cut off.
  page.scene().frame(page.step(), LoginPage::off_screen, false, "fghjklmnpqrs");  // pasted past the limit
  EXPECT_EQ(app.signin_code, "AB-CD3EFGHJK");
  // A full field ignores more input and does not replace its last character.
  page.scene().frame(page.step(), LoginPage::off_screen, false, "Z");
  EXPECT_EQ(app.signin_code, "AB-CD3EFGHJK");
  // The field edits what is shown, the filtered text: one Backspace takes one character.
  page.press(ImGuiKey_Backspace);
  EXPECT_EQ(app.signin_code, "AB-CD3EFGHJ");
  page.press(ImGuiKey_Enter);
  page.frame();
  const auto sent = page.scene().sent();
  ASSERT_EQ(sent.size(), 1u);
  // The command carries the code just as the field shows it, with the hyphen and in capitals.
  EXPECT_EQ(std::get<cmd::Pair>(sent[0]).code, "AB-CD3EFGHJ");
  EXPECT_TRUE(app.signin_busy);
}

// Unlike the e-mail form, which answers empty fields with an error, the code form ignores an empty
// submit silently, by button and by Enter.
TEST(LoginForm, AnEmptyCodeSubmitsNothing) {
  LoginPage page;
  REQUIRE_PAGE(page);
  App& app = page.app();
  app.signin_code_mode = true;
  page.frame();
  page.click(Control::Submit);
  page.click(Control::Code);
  page.press(ImGuiKey_Enter);
  page.frame();
  EXPECT_TRUE(page.scene().sent().empty());
  EXPECT_FALSE(app.signin_busy);
  EXPECT_FALSE(app.signin_error.has_value());
  // The button queues the code once there is one.
  app.signin_code = "XY-12";
  page.frame();
  page.click(Control::Submit);
  const auto sent = page.scene().sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<cmd::Pair>(sent[0]), cmd::Pair{"XY-12"});
}

// One button does both jobs: it starts the browser sign-in, and once the backend has reported it
// as pending, the next click cancels it.
TEST(LoginForm, BrowserButtonStartsAndCancelsTheBrowserSignIn) {
  for (const i18n::Lang lang : {i18n::Lang::En, i18n::Lang::Ru}) {
    LoginPage page({}, {.lang = lang});
    REQUIRE_PAGE(page);
    App& app = page.app();
    page.frame();
    page.click(Control::BrowserButton);
    auto sent = page.scene().sent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<cmd::BrowserSignIn>(sent[0]));
    // A reference into the first element of sent, so it must be read before sent is assigned again
    // below. The texts travel with the command in the language of the page, hence the loop over
    // both languages.
    const auto& texts = std::get<cmd::BrowserSignIn>(sent[0]).texts;
    EXPECT_EQ(texts.success_title, i18n::tr(lang, "oauth_done_title"));
    EXPECT_EQ(texts.success_body, i18n::tr(lang, "oauth_done_body"));
    EXPECT_EQ(texts.cancelled_title, i18n::tr(lang, "oauth_cancelled"));
    EXPECT_EQ(texts.failed_title, i18n::tr(lang, "oauth_failed"));
    EXPECT_FALSE(app.browser_signin_pending) << "waiting comes from the backend";
    // The browser sign-in does not take the form's busy flag.
    EXPECT_FALSE(app.signin_busy);

    app.apply(backend::event::SignInPending{true});
    page.frame();
    page.click(Control::BrowserButton);
    sent = page.scene().sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<cmd::CancelSignIn>(sent[0]));
    EXPECT_TRUE(app.browser_signin_pending) << "the button keeps waiting until the backend says otherwise";
  }
}

// Both conditions are set at once: neither a running form submit nor the create-account mode may
// turn the browser button off.
TEST(LoginForm, BrowserButtonWorksWhileBusyAndInTheCreateAccountForm) {
  LoginPage page;
  REQUIRE_PAGE(page);
  page.app().signin_register = true;
  page.app().signin_busy = true;
  page.frame();
  page.click(Control::BrowserButton);
  const auto sent = page.scene().sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<cmd::BrowserSignIn>(sent[0]));
}

TEST(LoginForm, BottomLinkSitsNearTheBottomOfATallCompactPage) {
  struct Case {
    PageShape shape;
    bool code_mode;
  };
  const Case cases[] = {
      {{true, false}, false}, {{true, false}, true}, {{true, true}, true},
      {{false, false}, false}, {{false, false}, true},
  };
  for (const Case& c : cases) {
    LoginPage page(c.shape);
    REQUIRE_PAGE(page);
    // The link exists only in the create-account and code forms, so whenever code mode is off,
    // register mode has to be on.
    page.app().signin_register = !c.code_mode;
    page.app().signin_code_mode = c.code_mode;
    page.render();
    const std::optional<Rect> link = page.placed(Control::FooterLink), main = page.placed(Control::Submit),
                              browser = page.placed(Control::BrowserButton);
    // The code form has no browser button, so its absence is accepted there and nowhere else.
    ASSERT_TRUE(link && main && (c.code_mode || browser));
    // The gap is measured from the lowest control above the link: the main button in the code
    // form, the browser button in the other.
    const float above = link->min.y - (c.code_mode ? main->max.y : browser->max.y);
    SCOPED_TRACE(::testing::Message() << c.shape.compact << c.shape.short_page << c.code_mode);
    if (c.shape.compact) {
      // The form leaves room in these pages: the link ends 20 above the page's inner bottom.
      const float inner_bottom = area_size(c.shape).y - (c.shape.short_page ? 18 : 24);
      EXPECT_NEAR(link->max.y, inner_bottom - 20, 0.05);
      // The bound for the taller page is just over the fixed gap of 24 in the wide layout, so a
      // link that merely followed the form at that distance would fail here.
      EXPECT_GT(above, c.shape.short_page ? 14.5f : 24.5f);
    } else {
      EXPECT_NEAR(above, 24, 0.01);  // wide: the link follows the form
    }
  }
}

}  // namespace
}  // namespace tarnwell::gui::testing
