// The account screen: who is signed in, the plan, an available update, and the rows that
// lead to redeeming a code, the referral link, the web site and signing out.
#include "tarnwell/gui/screens/account.h"
#include "tarnwell/gui/screens/plan_card.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>

#include "i18n/i18n.h"
#include "tarnwell/gui/screens/account_browser.h"
#include "tarnwell/gui/screens/account_initials.h"
#include "tarnwell/gui/screens/account_screen.h"
#include "tarnwell/gui/screens/page_layout.h"
#include "tarnwell/gui/styled_text.h"
#include "tarnwell/gui/widgets/controls.h"
#include "tarnwell/gui/widgets/icons.h"
#include "tarnwell/gui/widgets/painters.h"

namespace tarnwell::gui::screens::account {

namespace {

namespace cmd = backend::command;
using i18n::Lang;
using SK = Screen::Kind;

Rect square_at(ImVec2 c, float side) { return Rect{{c.x - side / 2, c.y - side / 2}, {c.x + side / 2, c.y + side / 2}}; }

// White at 85 % opacity, premultiplied.
constexpr Color32 soft_white = Color32::premultiplied(217, 217, 217, 217);

// Draws the avatar on the left and the plan chip on the right, then fits the name and the address
// between them. The chip is measured first because its width varies with the plan's name.
void profile_card(App& app, Region& region, float w) {
  const float s = ui_scale();
  const Palette& p = palette();
  const Response area = region.allocate_exact_size({w, 88 * s}, Sense::Hover);
  const Rect& card = area.rect;
  const Painter& paint = region.painter();
  widgets::card(paint, card, 16 * s);
  const float cy = card.center().y;

  // A square of 52 units, from 18 to 70 across and centred on the card's height; 26 is half its
  // side.
  const Rect avatar{{card.min.x + 18 * s, cy - 26 * s}, {card.min.x + 70 * s, cy + 26 * s}};
  widgets::paint_gradient(region, paint, avatar, 26 * s);
  const std::string email = account_email(app);
  StyledText(initials(email), FontFamily::Jk800, 18 * s, Color32::white())
      .paint_at(region, avatar.center().x, cy, HAnchor::Center, VAnchor::Center);

  const bool premium = app.is_premium();
  const std::string plan = plan_name(app);
  const ImVec2 chip = widgets::chip_size(region, plan, premium);
  const Rect chip_rect{{card.max.x - 18 * s - chip.x, cy - 13 * s}, {card.max.x - 18 * s, cy + 13 * s}};
  widgets::paint_chip(region, chip_rect, plan, premium ? widgets::ChipStyle::Accent : widgets::ChipStyle::Neutral,
                      premium ? std::optional<std::string_view>("crown-fill") : std::nullopt);

  const float left = avatar.max.x + 14 * s;
  // At scale 1, with a card 360 wide and a chip of 80, the chip starts at 262 and the text at 84,
  // which leaves 262 - 14 - 84 = 164. The floor of 10 keeps the width positive when a long plan
  // name takes up the room.
  const float column = std::max(chip_rect.min.x - 14 * s - left, 10 * s);
  const StyledText name = StyledText(display_name(email), FontFamily::Jk700, 16 * s, p[8]).truncated_at(column);
  const StyledText mail = StyledText(email, FontFamily::Jk400, 13 * s, p[13]).truncated_at(column);
  const float h1 = name.lay_out(region.ctx())->size().y, h2 = mail.lay_out(region.ctx())->size().y;
  // Centres the two lines as one block: heights of 20 and 16 start the name 18 above the middle
  // and the address 2 below it.
  const float top = cy - (h1 + h2) / 2;
  name.paint_at(region, left, top, HAnchor::Left, VAnchor::Top);
  mail.paint_at(region, left, top + h1, HAnchor::Left, VAnchor::Top);
}

// Needs app.update to be set, as it is read without a check; show calls this only then. The whole
// banner is one click area.
void update_banner(App& app, Region& region, float w) {
  const float s = ui_scale();
  const Palette& p = palette();
  const Lang lang = app.ui_language;
  const Response r = widgets::click_area(region, w, 56 * s);
  const Rect& rect = r.rect;
  const Painter& paint = region.painter();
  const float rad = widgets::whole_radius(14 * s), cy = rect.center().y;
  paint.rect_filled(rect, rad, p[7]);
  paint.rect_stroke(rect, rad, 1, p[5]);
  widgets::icon(region, "refresh-cw", square_at({rect.min.x + 26 * s, cy}, 20 * s), p[0]);
  StyledText(i18n::tr_args(lang, "update_available", {app.update->version_name.value_or("")}), FontFamily::Jk700,
             14 * s, p[8])
      .paint_at(region, rect.min.x + 48 * s, cy, HAnchor::Left, VAnchor::Center);
  StyledText(std::string(i18n::tr(lang, "update_download")), FontFamily::Jk700, 13 * s, p[0])
      .paint_at(region, rect.max.x - 16 * s, cy, HAnchor::Right, VAnchor::Center);
  if (r.clicked) {
    // An update without an address of its own leads to the web site instead.
    const std::string url = app.update->update_url.value_or(website_url());
    open_in_browser(app, url);
  }
}

// Lays out all the texts before taking any space, because the click area needs its height up front
// and that depends on how the title and the description wrap. Then it paints from top to bottom.
void plan_card(App& app, Region& region, float w) {
  const float s = ui_scale();
  const Palette& p = palette();
  const Lang lang = app.ui_language;
  const bool premium = app.is_premium();
  auto tr = [&](std::string_view key) { return std::string(i18n::tr(lang, key)); };

  const float eyebrow_size = 11 * s, title_size = 22 * s;
  const StyledText eyebrow =
      StyledText(tr(premium ? "account_premium_eyebrow" : "account_go_further"), FontFamily::Jk700, eyebrow_size,
                 soft_white, 0.12f * eyebrow_size)
          .upper_case();
  // The text starts 18 units in, so 36 keeps the same space free on both sides of a narrow card.
  // At scale 1 the line height is 1.15 * 22 = 25.3, rounded to 25.
  const StyledText title =
      StyledText(tr(premium ? "account_premium_title" : "account_upgrade_title"), FontFamily::Jk800, title_size,
                 Color32::white(), -0.02f * title_size)
          .with_line_height(std::round(1.15f * title_size))
          .with_max_width(std::min(220 * s, w - 36 * s));
  const StyledText description =
      StyledText(premium ? premium_description(app) : tr("account_upgrade_desc"), FontFamily::Jk400, 13 * s,
                 soft_white)
          .with_max_width(std::min(240 * s, w - 36 * s));
  const StyledText label(tr(premium ? "account_extend" : "account_see_plans"), FontFamily::Jk600, 13 * s, p[0]);

  Context& ctx = region.ctx();
  const float eh = eyebrow.lay_out(ctx)->size().y, th = title.lay_out(ctx)->size().y;
  const float dh = description.lay_out(ctx)->size().y, lw = label.lay_out(ctx)->size().x;
  // The fixed parts add up to 94 units: 18 + 6 + 6 + 14 + 32 + 18. With texts 14, 25 and 34 high
  // at scale 1 the card is 167 high. The steps of y below repeat these gaps, so change both
  // together or the pill no longer sits 18 above the bottom edge.
  const float height = std::round(18 * s + eh + 6 * s + th + 6 * s + dh + 14 * s + 32 * s + 18 * s);
  const Response r = widgets::click_area(region, w, height);
  const Rect& rect = r.rect;
  // Painted before the texts, which would otherwise be covered.
  widgets::plan_badge(region, rect, 20 * s, false, {-24 * s, -24 * s, 140 * s});

  const float x = rect.min.x + 18 * s;
  float y = rect.min.y + 18 * s;
  eyebrow.paint_at(region, x, y, HAnchor::Left, VAnchor::Top);
  y += eh + 6 * s;
  title.paint_at(region, x, y, HAnchor::Left, VAnchor::Top);
  y += th + 6 * s;
  description.paint_at(region, x, y, HAnchor::Left, VAnchor::Top);
  y += dh + 14 * s;
  // The label's width plus 16 units on either side. The pill is only painted: a click anywhere on
  // the card counts.
  const Rect pill{{x, y}, {x + lw + 32 * s, y + 32 * s}};
  region.painter().rect_filled(pill, widgets::whole_radius(16 * s), Color32::white());
  label.paint_at(region, pill.min.x + 16 * s, pill.center().y, HAnchor::Left, VAnchor::Center);

  if (r.clicked) app.navigate(Screen::of(SK::Payment));
}

// What action_rows reports to show: the row clicked in this frame, or None.
enum class RowClick : std::uint8_t { None, Redeem, Referral, Website, SignOut };

// Draws the four rows and returns the click without acting on it; show does the acting.
RowClick action_rows(App& app, Region& region, float w) {
  const Lang lang = app.ui_language;
  using widgets::RowTrailing;
  using Style = widgets::ChipStyle;
  RowClick clicked = RowClick::None;
  auto row = [&](RowClick which, std::string_view icon, std::string_view key, std::optional<std::string> detail,
                 Style style, const RowTrailing& trailing) {
    // The view points into detail, which is this lambda's own copy and so outlives the call to
    // action_row.
    const std::optional<std::string_view> d = detail ? std::optional<std::string_view>(*detail) : std::nullopt;
    // These ids come from fixed text, so they stay the same when the language changes the label.
    // The name has to be given before the row is made.
    if (which == RowClick::SignOut) region.name_next(Context::make_id("account-sign-out"));
    if (which == RowClick::Redeem) region.name_next(Context::make_id("account-redeem"));
    const Response r = action_row(region, w, icon, i18n::tr(lang, key), d, style, trailing);
    if (r.clicked) clicked = which;
  };
  row(RowClick::Redeem, "ticket", "settings_redeem_code", std::nullopt, Style::Accent, RowTrailing::chevron());
  std::optional<std::string> invited;
  // The count is shown only when referrals are loaded; until then the row has no detail text.
  if (app.referrals) invited = i18n::tr_args(lang, "referral_invited", {std::to_string(app.referrals->invited)});
  row(RowClick::Referral, "gift", "settings_referral", invited, Style::Accent, RowTrailing::icon_named("copy"));
  row(RowClick::Website, "globe", "settings_website", std::string(website_host()), Style::Accent,
      RowTrailing::icon_named("external-link"));
  row(RowClick::SignOut, "log-out", "sign_out", std::nullopt, Style::Danger, RowTrailing::nothing());
  return clicked;
}

// The referral link goes to the toolkit's clipboard, which the window runner shares with
// the system.
void copy_referral(App& app, Region& region) {
  // ImGui's clipboard calls work on the current context, so this region's is made current for the
  // call and the caller's is put back afterwards. app.referrals must be set, which show checks
  // before it calls this.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(region.ctx().imgui());
  ImGui::SetClipboardText(app.referrals->link.c_str());
  ImGui::SetCurrentContext(previous);
  app.toast(std::string(i18n::tr(app.ui_language, "referral_link_copied")));
}

}  // namespace

// Stacks the title, the profile, the update banner if there is one, the plan and the rows from top
// to bottom, all at the given width. page calls it with the width left inside its margins.
void show(App& app, Region& region, float width) {
  const float s = ui_scale();
  const float w = width;
  layout::with_width(region, w, [&](Region& r) {
    const float title_size = 26 * s;
    StyledText(std::string(i18n::tr(app.ui_language, "account_title")), FontFamily::Jk800, title_size, palette()[8],
               -0.02f * title_size)
        .show(r);
    layout::gap(r, 16);
    profile_card(app, r, w);
    layout::gap(r, 16);
    // The gap belongs to the banner, so that without an update the profile and the plan stay 16
    // apart and not 32.
    if (app.update) {
      update_banner(app, r, w);
      layout::gap(r, 16);
    }
    plan_card(app, r, w);
    layout::gap(r, 16);
    layout::gap(r, 6);
    widgets::eyebrow(i18n::tr(app.ui_language, "section_general")).show(r);
    r.add_space(2);
    // The rows act after the last one is drawn, so the application does not change under them.
    switch (action_rows(app, r, w)) {
      case RowClick::None: break;
      case RowClick::Redeem: app.navigate(Screen::of(SK::Redeem)); break;
      // Without loaded referrals there is no link to copy, so this click only asks the backend for
      // them; copying takes another click once they are there.
      case RowClick::Referral:
        if (app.referrals) copy_referral(app, r);
        else app.send(cmd::LoadReferrals{});
        break;
      case RowClick::Website: open_in_browser(app, website_url()); break;
      case RowClick::SignOut: app.sign_out(); break;
    }
  });
}

void page(App& app, Region& region) {
  const Margin m = scaled_margin(20, 20, 16, 32);
  // The same width goes to the frame and to show, so the cards fill exactly the space between the
  // left and right margins.
  const float w = region.available_width() - m.left - m.right;
  layout::framed(region, m, w, [&](Region& inner) { show(app, inner, w); });
}

}  // namespace tarnwell::gui::screens::account
