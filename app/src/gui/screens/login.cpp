// The sign-in page: the e-mail sign-in and create-account forms, the pairing-code form and
// the browser sign-in button. It validates, queues one command and shows what the event
// pump makes of the answers; it never waits for one.
#include "tarnwell/gui/screens/login.h"

#include <cstring>

#include <imgui_internal.h>

#include "i18n/i18n.h"
#include "tarnwell/gui/screens/login_parts.h"
#include "tarnwell/gui/styled_text.h"
#include "tarnwell/gui/widgets/controls.h"

namespace tarnwell::gui::screens::login {

namespace {

namespace cmd = backend::command;

// Each number goes into the id of its text field, so two fields with the same number would share
// focus and edit state.
enum class Field : std::uint64_t { Email = 1, Password = 2, Confirm = 3, Code = 4 };

// The id depends on the field alone and not on the region, so control_id and the code filter can
// rebuild it without holding the widget.
ImGuiID field_id(Field f) { return Context::make_id("login-field", static_cast<std::uint64_t>(f)); }

// Anything but the three named controls falls to Email, so this is meant for text fields only;
// control_id calls it for just those four.
Field field_of(Control c) {
  switch (c) {
    case Control::Password: return Field::Password;
    case Control::Confirm: return Field::Confirm;
    case Control::Code: return Field::Code;
    default: return Field::Email;
  }
}

// What one drawing pass needs, passed to each helper. It holds references, so it must not outlive
// the show call that builds it; ui is the column made there, not the caller's region.
struct Form {
  App& app;
  Region& ui;
  const LoginContext& page;
  float width;
  float inner_height;

  std::string_view tr(std::string_view key) const { return i18n::tr(app.ui_language, key); }
  bool short_page() const { return page.short_page; }
  // The next widget's click area takes the control's fixed id.
  void name_next(Control control) const { ui.name_next(control_id(control)); }
  float field_gap() const { return short_page() ? 10.0f : 12.0f; }
};

// Sizes are multiplied by the interface scale here: at a scale of 1.5 the height of 46 becomes 69.
widgets::TextFieldOptions field_options(Field f) {
  const float s = ui_scale();
  widgets::TextFieldOptions o;
  o.height = 46 * s;
  o.corner_radius = 12 * s;
  o.font_size = 15 * s;
  o.inset = 14 * s;
  switch (f) {
    case Field::Email: o.placeholder = "name@example.com"; break;
    case Field::Password:
    case Field::Confirm:
      o.placeholder = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
      o.password = true;
      break;
    case Field::Code:
      o.placeholder = "ABCD2345";
      o.mono = true;
      break;
  }
  return o;
}

struct FieldResult {
  bool changed = false;
  bool enter = false;  // lost the focus to Enter in this frame
};

FieldResult field(Form& f, Field which, std::string& text) {
  const TextEditResponse r = widgets::text_field(f.ui, field_id(which), text, f.width, field_options(which));
  // Both conditions are needed: Tab or a click elsewhere also takes the focus away, and that must
  // not submit the form.
  return {r.changed, r.lost_focus && r.enter_pressed};
}

// The text edit keeps its own copy of the text while it has the focus; after the code was
// filtered, the copy is replaced so what is shown is what is stored.
void show_filtered_text(Region& ui, ImGuiID id, const std::string& text) {
  if (!ui.text_edit_focused(id)) return;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  // The ImGui internals below work on the current context, so the region's own is made current
  // first. A return added before the last line would leave the wrong context active for the
  // caller.
  ImGui::SetCurrentContext(ui.ctx().imgui());
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ImGuiInputTextState& state = g.InputTextState;
  // ImGui keeps one input state per context, and it can be a leftover from an earlier edit. It is
  // written only while it belongs to the active item.
  if (state.ID != 0 && state.ID == g.ActiveId) {
    // The buffers only grow: the edit keeps using their sizes as capacities.
    const int needed = static_cast<int>(text.size()) + 1;
    // The size counts the closing zero. UTF-8 text never has more wide units than bytes, so the
    // same number is enough for the wide buffer too.
    if (state.TextW.Size < needed) state.TextW.resize(needed);
    if (state.TextA.Size < needed) state.TextA.resize(needed);
    state.CurLenW = ImTextStrFromUtf8(state.TextW.Data, state.TextW.Size, text.data(), text.data() + text.size());
    std::memcpy(state.TextA.Data, text.c_str(), text.size() + 1);
    state.CurLenA = static_cast<int>(text.size());
    state.TextAIsValid = true;
    // Filtering can shorten the text and leave the cursor past its end. Typing a space after "AB"
    // puts the cursor at 3, the filtered text has length 2, and the cursor comes back to 2.
    state.CursorClamp();
  }
  ImGui::SetCurrentContext(previous);
}

// The name is set right before the footer link, because a click area drawn between the two would
// take the id instead.
bool link(Form& f, std::optional<std::string_view> prefix, std::string_view text) {
  f.name_next(Control::FooterLink);
  return footer_link(f.ui, f.width, prefix, text);
}

// Without an error nothing is added, not even the gap, so the controls below move down when a
// message appears.
void error_text(Form& f) {
  if (!f.app.signin_error) return;
  f.ui.add_space(10);
  StyledText(*f.app.signin_error, FontFamily::Jk600, 13, palette()[26]).with_max_width(f.width).show(f.ui);
}

// The translated text is stored, not the key, so a message already on show keeps its language when
// the interface language changes.
void set_error(App& app, std::string_view key) { app.signin_error = std::string(i18n::tr(app.ui_language, key)); }

// Queues a command that busy waits for; without a backend there is nothing to wait for.
void send_and_wait(App& app, backend::BackendCommand command) {
  // The old message goes first, so it disappears even when there is no backend and nothing is
  // sent.
  app.signin_error.reset();
  if (!app.backend) return;
  // Nothing on this page clears the flag again; that is left to the code that handles the answer.
  app.signin_busy = true;
  app.send(std::move(command));
}

void submit_email_form(App& app) {
  const bool reg = app.signin_register;
  // A failed check returns before the busy flag is touched, so the form stays usable and the user
  // can correct it.
  if (auto key = check_email_form({app.signin_email, app.signin_password, app.signin_confirm, reg})) {
    set_error(app, *key);
    return;
  }
  send_and_wait(app, cmd::SignIn{std::string(trim(app.signin_email)), app.signin_password, reg});
}

// One button with two roles: it starts the browser sign-in, or cancels it while one is pending.
void browser_button(Form& f) {
  App& app = f.app;
  const bool waiting = app.browser_signin_pending;
  f.name_next(Control::BrowserButton);
  // The button stays enabled while waiting, because the second click is the way to cancel.
  const Response r = widgets::button(f.ui, f.tr(waiting ? "google_waiting" : "continue_google"),
                                     widgets::ButtonKind::Outline, widgets::ButtonSize::Large, "google", true, true);
  if (!r.clicked) return;
  if (waiting) {
    app.send(cmd::CancelSignIn{});
    return;
  }
  // The texts are translated now and travel with the command, so they are in the language in use
  // at the click.
  cmd::BrowserSignIn c;
  c.texts.success_title = f.tr("oauth_done_title");
  c.texts.success_body = f.tr("oauth_done_body");
  c.texts.cancelled_title = f.tr("oauth_cancelled");
  c.texts.failed_title = f.tr("oauth_failed");
  app.send(std::move(c));
}

void email_forms(Form& f) {
  App& app = f.app;
  // Read once, so the whole frame draws one form even if a click further down flips the flag; the
  // other form appears on the next frame.
  const bool reg = app.signin_register;
  const Palette& p = palette();
  brand_header(f.ui, f.width, f.short_page(), f.tr(reg ? "create_account" : "sign_in"),
               f.tr(reg ? "register_subtitle" : "login_subtitle"), false);

  field_label(p, f.ui, f.tr("email"));
  const FieldResult email = field(f, Field::Email, app.signin_email);
  f.ui.add_space(f.field_gap());
  field_label(p, f.ui, f.tr("password"));
  const FieldResult password = field(f, Field::Password, app.signin_password);
  // Stays all false when signing in, where the confirm field is not drawn.
  FieldResult confirm;
  if (reg) {
    f.ui.add_space(f.field_gap());
    field_label(p, f.ui, f.tr("confirm_password"));
    confirm = field(f, Field::Confirm, app.signin_confirm);
  }
  if (email.changed || password.changed) app.signin_error.reset();
  error_text(f);

  f.ui.add_space(f.short_page() ? 16 : 20);
  const bool busy = app.signin_busy;
  f.name_next(Control::Submit);
  const Response main = widgets::button(f.ui, f.tr(busy ? "loading" : reg ? "sign_up" : "sign_in"),
                                        widgets::ButtonKind::Accent, widgets::ButtonSize::Large, std::nullopt, true,
                                        !busy);
  // Enter in the password field submits either form. Enter in the e-mail field submits only when
  // signing in, because two more fields follow it when registering.
  const bool submit = main.clicked || password.enter || (reg ? confirm.enter : email.enter);
  // The disabled button stops clicks but not Enter, so busy is tested again; otherwise Enter would
  // send a second sign-in while the first is running.
  if (submit && !busy) submit_email_form(app);

  if (!reg) {
    f.ui.add_space(f.field_gap());
    f.name_next(Control::SignUpButton);
    const Response to_register = widgets::button(f.ui, f.tr("sign_up_button"), widgets::ButtonKind::Outline,
                                                 widgets::ButtonSize::Large, std::nullopt, true, !busy);
    f.ui.add_space(f.field_gap());
    f.name_next(Control::CodeButton);
    const Response to_code = widgets::button(f.ui, f.tr("have_code_button"), widgets::ButtonKind::Outline,
                                             widgets::ButtonSize::Large, std::nullopt, true, !busy);
    // The conditional picks which of the two flags is assigned, so one frame switches to one mode
    // at most, with registration first. The error goes too, as it concerned the form being left.
    if (to_register.clicked || to_code.clicked) {
      (to_register.clicked ? app.signin_register : app.signin_code_mode) = true;
      app.signin_error.reset();
    }
  }

  const float around = f.short_page() ? 14 : 24;
  f.ui.add_space(around);
  divider(f.ui, f.width, f.tr("or"));
  f.ui.add_space(around);
  browser_button(f);

  if (reg) {
    // The gap has to be worked out after everything above it is laid out, since it depends on the
    // height used so far.
    f.ui.add_space(bottom_gap(f.page.compact, f.short_page(), f.inner_height, f.ui.used_height()));
    if (link(f, f.tr("have_account"), f.tr("sign_in"))) {
      app.signin_register = false;
      app.signin_error.reset();
    }
  }
}

void code_form(Form& f) {
  App& app = f.app;
  brand_header(f.ui, f.width, f.short_page(), f.tr("code_login_title"), f.tr("sign_in_code_desc"), true);
  field_label(palette(), f.ui, f.tr("code_label"));
  const FieldResult code = field(f, Field::Code, app.signin_code);
  if (code.changed) {
    // Filtering runs on each edit, so "ab c" is stored as "ABC". The comparison below leaves the
    // live edit buffers alone when the filter had nothing to change.
    std::string filtered = normalize_code(app.signin_code, code_max_length);
    if (filtered != app.signin_code) {
      app.signin_code = std::move(filtered);
      show_filtered_text(f.ui, field_id(Field::Code), app.signin_code);
    }
    app.signin_error.reset();
  }
  error_text(f);

  f.ui.add_space(f.short_page() ? 16 : 20);
  const bool busy = app.signin_busy;
  // This is a view into the stored code, so it must be taken after the filter above, which may
  // replace that string.
  const std::string_view code_text = trim(app.signin_code);
  const bool enabled = !code_text.empty() && !busy;
  f.name_next(Control::Submit);
  const Response main = widgets::button(f.ui, f.tr(busy ? "loading" : "sign_in"), widgets::ButtonKind::Accent,
                                        widgets::ButtonSize::Large, std::nullopt, true, enabled);
  // enabled covers both an empty code and a running request, so Enter obeys the same rule as the
  // button.
  if (enabled && (main.clicked || code.enter)) send_and_wait(app, cmd::Pair{std::string(code_text)});

  f.ui.add_space(bottom_gap(f.page.compact, f.short_page(), f.inner_height, f.ui.used_height()));
  // The link call comes first because it also draws. With the operands swapped, the link would
  // vanish from the page while busy.
  if (link(f, std::nullopt, f.tr("code_back")) && !app.signin_busy) {
    app.signin_code_mode = false;
    app.signin_error.reset();
  }
}

}  // namespace

// Text fields return the very id they are drawn with; other controls get theirs through name_next,
// so a caller finds any control by its Control value.
ImGuiID control_id(Control control) {
  switch (control) {
    case Control::Email:
    case Control::Password:
    case Control::Confirm:
    case Control::Code: return field_id(field_of(control));
    case Control::Submit: return Context::make_id("login-submit");
    default: return Context::make_id("login-control", static_cast<std::uint64_t>(control));
  }
}

void show(const LoginContext& context, Region& region) {
  if (!context.app) return;
  App& app = *context.app;
  const float width = context.page_width - 48;
  // The height between the page margins, used only to push the footer link down on compact pages.
  const float inner_height = context.page.height() - context.top_margin - context.bottom_margin;
  // The column is W wide whatever the caller's region is; the caller's cursor moves below it.
  const ImVec2 at = region.cursor();
  // The height of a million leaves the layout unlimited; what is painted is still bounded by the
  // caller's clip rectangle.
  Region column = region.child(Rect{{at.x, at.y}, {at.x + width, at.y + 1e6f}}, region.clip_rect());
  Form form{app, column, context, width, inner_height};
  // Code mode is tested first, so it wins over the registration flag.
  if (app.signin_code_mode) code_form(form);
  else email_forms(form);
  region.add_space(column.used_height());
}

}  // namespace tarnwell::gui::screens::login
