/*
 * Draws a support request: title, subject with status badge, the messages as bubbles, and the bar
 * for a reply. ticket_page() works on a copy of the loaded detail and shows the thread, the
 * failure text or a loading block, depending on its state. reply_bar() stands apart from that
 * page; it edits the App's reply text in place and sends it, with can_send_reply() deciding both
 * how the button looks and whether a click or Enter counts. Lengths multiplied by s follow the ui
 * scale.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "i18n/i18n.h"
#include "tarnwell/gui/components/ticket_status_badge.h"
#include "tarnwell/gui/screens/page_layout.h"
#include "tarnwell/gui/screens/support.h"
#include "tarnwell/gui/screens/support_body.h"
#include "tarnwell/gui/widgets/controls.h"
#include "tarnwell/gui/widgets/icons.h"
#include "tarnwell/gui/widgets/painters.h"

namespace tarnwell::gui::screens::support {

namespace cmd = backend::command;
using layout::gap;
using SK = Screen::Kind;

// An exact match. Whatever else the sender field holds is drawn as a message of the team, on the
// left with the avatar.
bool from_user(const tw_api::SupportMessage& message) { return message.from == "user"; }

// Tests a trimmed copy, so three spaces count as no text while the field keeps them. The sending
// flag holds back a second reply until the first is answered.
bool can_send_reply(const App& app) { return !trimmed(app.reply_text).empty() && !app.reply_sending; }

namespace {

// A filled rectangle whose corners each have their own radius: top-left, top-right,
// bottom-right, bottom-left.
void rounded_corners(const Painter& painter, const Rect& r, std::array<float, 4> radii, Color32 fill) {
  constexpr int steps = 8;
  // Half the shorter side is the largest radius at which two neighbouring arcs don't overlap. A
  // bubble 100 wide and 20 high turns a radius of 16 into 10. The rectangle must not have a
  // negative side, as std::clamp needs a lower bound that is not above the upper one.
  const float limit = std::min(r.width(), r.height()) / 2;
  for (float& x : radii) x = std::clamp(x, 0.0f, limit);
  const std::array<ImVec2, 4> centres{ImVec2{r.min.x + radii[0], r.min.y + radii[0]},
                                      ImVec2{r.max.x - radii[1], r.min.y + radii[1]},
                                      ImVec2{r.max.x - radii[2], r.max.y - radii[2]},
                                      ImVec2{r.min.x + radii[3], r.max.y - radii[3]}};
  std::vector<ImVec2> points;
  points.reserve(4 * (steps + 1));
  for (int c = 0; c < 4; ++c) {
    // y grows downwards, so rising angles run clockwise on the screen. The top-left arc goes from
    // pi (left) to 1.5 pi (top), and the next corner starts at 1.5 pi. The points thus follow the
    // outline in order, which the convex fill depends on.
    const float a0 = std::numbers::pi_v<float> * (1.0f + 0.5f * static_cast<float>(c));
    // A square corner gives a single point, a round one nine. With n = 0 the angle below must skip
    // the division by n.
    const int n = radii[static_cast<std::size_t>(c)] > 0 ? steps : 0;
    for (int i = 0; i <= n; ++i) {
      const float a = a0 + (n ? static_cast<float>(i) / n : 0.0f) * std::numbers::pi_v<float> / 2;
      const float rad = radii[static_cast<std::size_t>(c)];
      points.push_back({centres[static_cast<std::size_t>(c)].x + std::cos(a) * rad,
                        centres[static_cast<std::size_t>(c)].y + std::sin(a) * rad});
    }
  }
  painter.convex_filled(points, fill);
}

// Here a is the full page width; the side margins of 20 are taken off inside, so that the closing
// line can run from edge to edge.
void header_block(const tw_api::SupportTicket& t, App& app, Region& region, float a) {
  const float s = ui_scale();
  const Palette& p = palette();
  const i18n::Lang lang = app.ui_language;
  const ImVec2 badge = components::ticket_status_badge_size(region, t.status, lang);
  const float size = 16 * s;
  // The subject wraps in what the badge leaves free. With a = 420, scale 1 and a badge 100 wide
  // that is 420 - 40 - 100 - 10 = 270. The floor of 10 keeps the wrap width positive on a very
  // narrow page.
  const StyledText subject = StyledText(t.subject, FontFamily::Jk800, size, p[8], -0.01f * size)
                                 .with_line_height(std::round(1.25f * 16 * s))
                                 .with_max_width(std::max(a - 40 * s - badge.x - 10 * s, 10.0f));
  const StyledText meta =
      StyledText(i18n::format_placeholders(i18n::tr(lang, "support_thread_meta"),
                                           {category_label(app, t.category), t.updated_label}),
                 FontFamily::Jk400, 12 * s, p[13])
          .with_max_width(std::max(a - 40 * s, 10.0f));
  const float hs = subject.lay_out(region.ctx())->size().y, hm = meta.lay_out(region.ctx())->size().y;
  // Subject and badge share a row as high as the taller one, and both are centred in it.
  const float m = std::max(hs, badge.y);
  // The texts are measured beforehand because the block is allocated at its final height: 12
  // above, 5 between the row and the meta line, 14 below.
  const Response block = region.allocate_exact_size({a, hm + m + (12 + 5 + 14) * s}, Sense::Hover);
  const Rect& r = block.rect;
  const float top = r.min.y + 12 * s;
  subject.paint_at(region, r.min.x + 20 * s, top + (m - hs) / 2, HAnchor::Left, VAnchor::Top);
  const ImVec2 bmin{r.max.x - 20 * s - badge.x, top + (m - badge.y) / 2};
  components::ticket_status_badge(region, Rect::from_min_size(bmin, badge), t.status, lang);
  meta.paint_at(region, r.min.x + 20 * s, top + m + 5 * s, HAnchor::Left, VAnchor::Top);
  region.painter().line_segment({r.min.x, r.max.y - 0.5f}, {r.max.x, r.max.y - 0.5f}, 1, p[17]);
}

}  // namespace

void ticket_title(float available_width, std::string_view title, App& app, Region& region) {
  const float s = ui_scale();
  // The click is only noted while the header is drawn; the navigation waits until the layout is
  // finished.
  bool back = false;
  layout::with_width(region, available_width - 40 * s,
                     [&](Region& body) { back = widgets::page_header(body, title, 20 * s); });
  if (back) app.navigate(Screen::of(SK::Support));
}

void thread(float available_width, std::string_view status, const std::vector<tw_api::SupportMessage>& messages,
            const Palette& p, i18n::Lang lang, Region& region) {
  const float s = ui_scale();
  const float t = available_width - 40 * s;
  // A bubble takes at most 86 % of the column. For a page 420 wide the column is 380, the bubble
  // at most 326 and its text 298, after 14 of padding on either side.
  const float widest = std::floor(0.86f * t);
  layout::with_width(region, t, [&](Region& body) {
    const StyledText you(std::string(i18n::tr(lang, "support_you")), FontFamily::Jk700, 11 * s, p[13]);
    const StyledText team(std::string(i18n::tr(lang, "support_team")), FontFamily::Jk700, 11 * s, p[13]);
    for (std::size_t i = 0; i < messages.size(); ++i) {
      const tw_api::SupportMessage& msg = messages[i];
      if (i > 0) gap(body, 14);
      const bool mine = from_user(msg);
      const StyledText text = StyledText(msg.text, FontFamily::Jk400, 13.5f * s, mine ? Color32::white() : p[10])
                                  .with_line_height(std::round(13.5f * 1.5f * s))
                                  .with_max_width(std::max(widest - 28 * s, 10.0f));
      const ImVec2 ts = text.lay_out(body.ctx())->size();
      // The row holds 26 for the name line and its space, then the bubble, which is the text plus
      // 22, so the bubble ends exactly at the row's bottom.
      const Rect row = body.allocate_exact_size({t, ts.y + 48 * s}, Sense::Hover).rect;
      const float y = row.min.y + 11 * s;
      const StyledText& name = mine ? you : team;
      const StyledText time(msg.time_label, FontFamily::Jk400, 11 * s, p[14]);
      const float nw = name.lay_out(body.ctx())->size().x;
      // The avatar is 22 wide and 7 more separate it from the name. Own messages have no avatar;
      // their name and time are measured back from the right edge.
      float name_x = row.min.x + 29 * s;
      if (mine) {
        name_x = row.max.x - (nw + 7 * s + time.lay_out(body.ctx())->size().x);
      } else {
        const Rect avatar{{row.min.x, y - 11 * s}, {row.min.x + 22 * s, y + 11 * s}};
        widgets::paint_gradient(body, body.painter(), avatar, std::round(11 * s));
        widgets::icon(body, "glyph", avatar.shrink(4 * s, 4 * s, 4 * s, 4 * s), Color32::white());
      }
      name.paint_at(body, name_x, y, HAnchor::Left, VAnchor::Center);
      time.paint_at(body, name_x + nw + 7 * s, y, HAnchor::Left, VAnchor::Center);
      const float bw = ts.x + 28 * s, bh = ts.y + 22 * s;
      const float bx = mine ? row.max.x - bw : row.min.x;
      const Rect bubble{{bx, row.min.y + 26 * s}, {bx + bw, row.min.y + 26 * s + bh}};
      // The small radius marks the upper corner on the sender's side: top-right for own messages,
      // top-left for the team's.
      rounded_corners(body.painter(), bubble, mine ? std::array<float, 4>{16, 4, 16, 16} : std::array<float, 4>{4, 16, 16, 16},
                      mine ? p[0] : p[30]);
      text.paint_at(body, bubble.min.x + 14 * s, bubble.min.y + 11 * s, HAnchor::Left, VAnchor::Top);
    }
    if (status == "closed") {
      gap(body, 14);
      const Rect row = body.allocate_exact_size({t, 28 * s}, Sense::Hover).rect;
      const StyledText label(std::string(i18n::tr(lang, "support_marked_resolved")), FontFamily::Jk700, 12.5f * s, p[20]);
      const float lw = label.lay_out(body.ctx())->size().x;
      // Icon, space and label (15 + 7 + label width) are centred as one group, so the label starts
      // 22 after the icon's left edge.
      const float x = row.center().x - (15 * s + 7 * s + lw) / 2, cy = row.center().y;
      widgets::icon(body, "check", Rect{{x, cy - 7.5f * s}, {x + 15 * s, cy + 7.5f * s}}, p[20]);
      label.paint_at(body, x + 22 * s, cy, HAnchor::Left, VAnchor::Center);
    }
  });
}

void ticket_page(App& app, Region& region) {
  const float s = ui_scale();
  const Palette& p = palette();
  const float a = region.available_width();
  // Drawn from a copy: the back button may change the App.
  const Loadable<tw_api::TicketDetailResponse> detail = app.ticket_detail;
  // Points into the local copy, so it stays valid even when the back button in ticket_title()
  // navigates away in mid-frame.
  const auto* loaded = detail.value();
  layout::framed(region, scaled_margin(20, 20, 16, 24), [&](Region& body) {
    ticket_title(a, loaded ? "#" + loaded->ticket.ref : std::string(), app, body);
  });
  if (loaded) {
    region.add_space(layout::gap_points(-12));
    // Drawn outside the framed margins, since the block brings its own and spans the full width.
    header_block(loaded->ticket, app, region, a);
    layout::framed(region, scaled_margin(20, 20, 18, 24), [&](Region& body) {
      thread(a, loaded->ticket.status, loaded->messages, p, app.ui_language, body);
    });
  } else if (const std::string* failure = detail.failure()) {
    layout::framed(region, scaled_margin(20, 20, 0, 24), [&](Region& body) {
      layout::with_width(body, a - 40 * s, [&](Region& inner) {
        StyledText(*failure, FontFamily::Jk400, 13 * s, p[26]).with_max_width(std::max(a - 40 * s, 10.0f)).show(inner);
      });
    });
  } else {
    // Reached while loading and also before any load has started, as neither state has a value or
    // a failure.
    layout::framed(region, scaled_margin(20, 20, 0, 24), [&](Region& body) { loading_block(body, a - 40 * s); });
  }
}

void reply_bar(App& app, float f, i18n::Lang lang, const Palette& p, const std::string& slug, Region& region) {
  const float s = ui_scale();
  // With f = 420 and scale 1 the field is 330 wide; after a space of 10 the button covers 340 to
  // 384 from the row's left edge.
  const float field_w = f - 90 * s, side = 44 * s;
  const Rect row = region.allocate_exact_size({region.available_width(), side}, Sense::Hover).rect;
  Region line = region.child(row, region.clip_rect());
  widgets::TextFieldOptions o;
  o.height = side;
  o.corner_radius = 22 * s;
  o.font_size = 14 * s;
  o.inset = 14 * s;
  o.alt_background = true;
  o.placeholder = i18n::tr(lang, "support_reply_hint");
  const TextEditResponse field = widgets::text_field(line, Context::make_id("ticket-reply"), app.reply_text, field_w, o);
  // Losing the focus alone, as by a click elsewhere, must not send; Enter has to be the cause.
  const bool enter = field.lost_focus && field.enter_pressed;

  // Asked after the field has run, so that text typed in this very frame already counts.
  const bool can_send = can_send_reply(app);
  const float bx = row.min.x + field_w + 10 * s;
  const Rect button{{bx, row.min.y}, {bx + side, row.min.y + side}};
  const Response r = region.interact(button, Context::make_id("ticket-send"), Sense::Click);
  if (r.hovered) region.ctx().set_cursor(Cursor::PointingHand);
  const Painter& paint = region.painter();
  // Painted ahead of the circle, so the glow lies beneath it.
  if (can_send) widgets::accent_glow(paint, button, widgets::whole_radius(22 * s));
  paint.circle_filled(button.center(), 22 * s, can_send ? p[0] : p[4]);
  if (app.reply_sending) {
    widgets::spinner(region, button.center(), 8 * s, 2, Color32::white());
  } else {
    const ImVec2 c = button.center();
    widgets::icon(region, "send", Rect{{c.x - 9.5f * s, c.y - 9.5f * s}, {c.x + 9.5f * s, c.y + 9.5f * s}},
                  Color32::white());
  }
  if (!can_send || !(r.clicked || enter)) return;
  // Set along with the send, so the following frames refuse another one. The command gets a
  // trimmed copy and the field keeps its text, which lets the user try again after a failure.
  app.reply_sending = true;
  app.send(cmd::ReplyTicket{slug, trimmed(app.reply_text)});
}

}  // namespace tarnwell::gui::screens::support
