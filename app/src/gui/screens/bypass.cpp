// Custom bypass rules: the user's own domain suffixes and IPv4 ranges that skip the
// tunnel, each list with an add form and a remove button per entry.
#include "tarnwell/gui/screens/bypass.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>

#include "i18n/i18n.h"
#include "routing/text.h"
#include "tarnwell/gui/screens/bypass_parts.h"
#include "tarnwell/gui/screens/page_layout.h"
#include "tarnwell/gui/styled_text.h"
#include "tarnwell/gui/widgets/controls.h"
#include "tarnwell/gui/widgets/icons.h"
#include "tarnwell/gui/widgets/painters.h"

namespace tarnwell::gui::screens::bypass {

namespace {

using layout::gap;
using SK = Screen::Kind;

// What differs between the two sections.
struct SectionText {
  // The first four are translation keys, looked up in the current language when they are drawn;
  // row_icon is an icon name and is not translated.
  const char* title;
  const char* placeholder;
  const char* empty;
  const char* invalid;
  const char* row_icon;
};

// The tables are static, so the returned reference stays valid after the call. A kind other than
// Domain gets the range texts, the same choice list_of, input_of and error_of make.
const SectionText& texts(Kind kind) {
  static constexpr SectionText domain{"custom_rules_domains", "custom_rules_domains_hint", "custom_rules_domains_empty",
                                      "custom_rules_domain_invalid", "globe"};
  static constexpr SectionText cidr{"custom_rules_cidrs", "custom_rules_cidrs_hint", "custom_rules_cidrs_empty",
                                    "custom_rules_cidr_invalid", "hash"};
  return kind == Kind::Domain ? domain : cidr;
}

// Gives the list in the live config, not a copy: an edit through this reference is an edit of the
// settings, which changed then has to apply.
std::vector<std::string>& list_of(App& app, Kind kind) {
  return kind == Kind::Domain ? app.config.custom_domains : app.config.custom_cidrs;
}
std::string& input_of(App& app, Kind kind) {
  return kind == Kind::Domain ? app.bypass_domain_input : app.bypass_cidr_input;
}
// Set by add_entry when it refuses a text, and cleared by a successful or duplicate entry or by
// typing in the field.
bool& error_of(App& app, Kind kind) { return kind == Kind::Domain ? app.bypass_domain_error : app.bypass_cidr_error; }

std::string tr(const App& app, std::string_view key) { return std::string(i18n::tr(app.ui_language, key)); }

Rect square_at(ImVec2 c, float side) { return Rect{{c.x - side / 2, c.y - side / 2}, {c.x + side / 2, c.y + side / 2}}; }

void intro_card(App& app, Region& region, float w) {
  const float s = ui_scale();
  const Palette& p = palette();
  text::LayoutJob job;
  const float line = std::round(13 * 1.5f * s);
  auto format = [&](FontFamily family, Color32 color) {
    text::TextFormat f;
    f.font = FontId{13 * s, family};
    f.line_height = line;
    f.color = color;
    return f;
  };
  // The three parts go into one job so that the bold words wrap within the same paragraph as the
  // text around them.
  job.append(i18n::tr(app.ui_language, "custom_rules_intro_pre"), format(FontFamily::Jk400, p[12]));
  job.append(i18n::tr(app.ui_language, "custom_rules_intro_bold"), format(FontFamily::Jk700, p[9]));
  job.append(i18n::tr(app.ui_language, "custom_rules_intro_post"), format(FontFamily::Jk400, p[12]));
  // 74 is the left padding 14, the badge 34, the gap 12 and the right padding 14. The floor keeps
  // the wrap width positive on a very narrow page.
  job.wrap.max_width = std::max(w - 74 * s, 10 * s);
  const auto galley = region.ctx().lay_out(job);

  // The text has to be laid out first because the card's height depends on it. At scale 1 a line
  // is 20 high, so one line gives 34 + 28 = 62 with the badge deciding, and three lines give 60 +
  // 28 = 88.
  const float height = std::round(std::max(34 * s, galley->size().y) + 28 * s);
  const Rect card = region.allocate_exact_size({w, height}, Sense::Hover).rect;
  const Painter& paint = region.painter();
  const float rad = widgets::whole_radius(16 * s);
  paint.rect_filled(card, rad, p[7]);
  paint.rect_stroke(card, rad, 1, p[5]);
  const Rect badge = Rect::from_min_size({card.min.x + 14 * s, card.min.y + 14 * s}, {34 * s, 34 * s});
  widgets::paint_gradient(region, paint, badge, 10 * s);
  widgets::icon(region, "split2", square_at(badge.center(), 18 * s), Color32::white());
  paint.galley({badge.max.x + 12 * s, card.min.y + 14 * s}, *galley);
}

// The Add button: an accent pill with a plus while the input holds something.
bool add_button(Region& region, const Rect& rect, Kind kind, std::string_view label, bool enabled) {
  const float s = ui_scale();
  const Palette& p = palette();
  const Painter& paint = region.painter();
  const float rad = widgets::whole_radius(12 * s);
  bool hovered = false, clicked = false;
  // Only an enabled button registers for input, so a disabled one shows no hover and the function
  // returns false. The kind is part of the id to keep the two sections' buttons apart.
  if (enabled) {
    const Response r = region.interact(rect, Context::make_id("bypass-add", static_cast<std::uint64_t>(kind)),
                                       Sense::Click);
    hovered = r.hovered;
    clicked = r.clicked;
    if (hovered) region.ctx().set_cursor(Cursor::PointingHand);
    widgets::accent_glow(paint, rect, rad);
    paint.rect_filled(rect, rad, hovered ? p[1] : p[0]);
  } else {
    paint.rect_filled(rect, rad, p[17]);
  }
  const Color32 ink = enabled ? Color32::white() : p[14];
  const StyledText text(std::string(label), FontFamily::Jk700, 14.5f * s, ink);
  const float label_width = text.lay_out(region.ctx())->size().x;
  const float cy = rect.center().y;
  // Centres icon and label as one group: 16 for the icon, 6 for the gap, then the label. With a
  // label 40 wide the group is 62, so it starts 31 left of the centre, the icon's middle is at -23
  // and the label starts at -9.
  const float icon_x = rect.center().x - (22 * s + label_width) / 2 + 8 * s;
  widgets::icon(region, "plus", square_at({icon_x, cy}, 16 * s), ink);
  text.paint_at(region, icon_x - 8 * s + 22 * s, cy, HAnchor::Left, VAnchor::Center);
  return clicked;
}

// Draws one entry and reports a click on its remove button through input. The list itself is left
// alone here, because the caller is still walking through its rows.
void entry_row(Region& region, float width, Kind kind, std::size_t index, const std::string& entry, bool last,
               CardInput& input) {
  const float s = ui_scale();
  const Palette& p = palette();
  const Rect row = region.allocate_exact_size({width, 54 * s}, Sense::Hover).rect;
  const Painter& paint = region.painter();
  const float cy = row.center().y;
  // Raised by half a pixel so that the line, 1 thick, falls inside the row; the last row goes
  // without one.
  if (!last) paint.line_segment({row.min.x, row.max.y - 0.5f}, {row.max.x, row.max.y - 0.5f}, 1, p[17]);

  const Rect badge = Rect::from_min_size({row.min.x + 4 * s, cy - 15 * s}, {30 * s, 30 * s});
  const float rad = widgets::whole_radius(9 * s);
  paint.rect_filled(badge, rad, p[6]);
  widgets::icon(region, texts(kind).row_icon, square_at(badge.center(), 16 * s), p[0]);

  // Starts 34 and ends 4 units before the right edge, mirroring the badge's inset on the left.
  const Rect remove = Rect::from_min_size({row.max.x - 34 * s, cy - 15 * s}, {30 * s, 30 * s});
  const Response r = region.interact(
      remove, Context::make_id(kind == Kind::Domain ? "bypass-rm-domain" : "bypass-rm-cidr", index), Sense::Click);
  if (r.hovered) {
    region.ctx().set_cursor(Cursor::PointingHand);
    paint.rect_filled(remove, rad, p[27]);
  }
  widgets::icon(region, "x", square_at(remove.center(), 16 * s), r.hovered ? p[26] : p[14]);
  if (r.clicked) input.remove = index;
  // Added for every row in drawing order, so removes[i] is the button of entry i.
  input.rects.removes.push_back(remove);

  // A long entry ends in an ellipsis before the remove button.
  const float left = badge.max.x + 12 * s;
  StyledText(entry, FontFamily::Mono700, 13.5f * s, p[9])
      .truncated_at(std::max(remove.min.x - 8 * s - left, 1.0f))
      .paint_at(region, left, cy, HAnchor::Left, VAnchor::Center);
}

void header_row(App& app, Region& region, float width, Kind kind, std::size_t count) {
  const float s = ui_scale();
  const Palette& p = palette();
  const Rect row = region.allocate_exact_size({width, 20 * s}, Sense::Hover).rect;
  const float cy = row.center().y;
  const float title_size = 15 * s;
  // The painted rect is kept because the count badge starts 8 units after the title, whose width
  // depends on the language.
  const Rect title = StyledText(tr(app, texts(kind).title), FontFamily::Jk800, title_size, p[8], -0.01f * title_size)
                         .paint_at(region, row.min.x, cy, HAnchor::Left, VAnchor::Center);
  const bool any = count > 0;
  const StyledText number(std::to_string(count), FontFamily::Jk800, 11 * s, any ? p[0] : p[14]);
  const float number_width = number.lay_out(region.ctx())->size().x;
  // The badge is at least 36 wide and grows with the number: at scale 1 a number 12 wide stays at
  // 36, one 25 wide gives 43.
  const Rect badge = Rect::from_min_size({title.max.x + 8 * s, cy - 9 * s},
                                         {std::max(number_width + 18 * s, 36 * s), 18 * s});
  region.painter().rect_filled(badge, widgets::whole_radius(9 * s), any ? p[6] : p[18]);
  number.paint_at(region, badge.center().x, cy, HAnchor::Center, VAnchor::Center);
}

// The change of a list is saved, and applied to the tunnel while connected; the home
// country is unchanged, so no routing list is asked for.
void changed(App& app) { app.apply_settings(false); }

}  // namespace

// Draws the input field and the Add button in one row and returns true when the entry should be
// added, either by Enter or by a click. It doesn't touch the list; section does that once the card
// is drawn.
bool add_form(App& app, Region& region, float inner_width, Kind kind, FormRects& rects) {
  const float s = ui_scale();
  const float height = 44 * s;
  std::string& input = input_of(app, kind);
  bool& error = error_of(app, kind);
  const Rect row = region.allocate_exact_size({inner_width, height}, Sense::Hover).rect;

  widgets::TextFieldOptions options;
  options.placeholder = tr(app, texts(kind).placeholder);
  options.rows = 0;
  options.height = height;
  options.corner_radius = 12 * s;
  options.font_size = 14.5f * s;
  options.inset = 14 * s;
  options.mono = kind == Kind::Cidr;
  options.alt_background = true;
  // Taken before the field handles this frame's typing, while list_card reads the flag after it;
  // the message can therefore go one frame before the field's error look does.
  options.error = error;
  // The button grows with its label; the field gives way so a long label (Russian) stays
  // inside the card. With the shortest button this is the field's width of I - 106.
  const std::string label = tr(app, "custom_rules_add");
  const float label_width =
      StyledText(label, FontFamily::Jk700, 14.5f * s, Color32::white()).lay_out(region.ctx())->size().x;
  // At scale 1 a label 30 wide gives 88 and is raised to 96, while one 70 wide gives 128 and
  // leaves the field the inner width less 138.
  const float button_width = std::max(label_width + 58 * s, 96 * s);
  const float field_width = inner_width - 10 * s - button_width;
  // The whole row is already allocated in the parent, so the field is drawn in a child region laid
  // over the left part of it.
  Region field_region = region.child(Rect::from_min_size(row.min, {field_width, height}), region.clip_rect());
  const TextEditResponse edit = widgets::text_field(
      field_region, Context::make_id("bypass-in", static_cast<std::uint64_t>(kind)), input, field_width, options);
  // Losing focus alone, as when the user clicks elsewhere, must not add the entry; it has to come
  // with Enter.
  bool submit = edit.lost_focus && edit.enter_pressed;
  // Typing withdraws the error at once, without checking whether the new text is valid.
  if (edit.changed) error = false;

  const Rect add = Rect::from_min_size({row.min.x + field_width + 10 * s, row.min.y}, {button_width, height});
  // This runs after the field, so the button's state follows the text as edited in this frame.
  // Input of spaces alone counts as empty and leaves the button disabled.
  if (add_button(region, add, kind, label, !routing::trim(input).empty())) submit = true;
  rects = FormRects{edit.rect, add};
  return submit;
}

// Draws the contents of one card and collects what the user asked for in the returned CardInput.
// The rows come from snapshot, so the indices in the result refer to that copy.
CardInput list_card(App& app, Region& region, float inner_width, Kind kind, const std::vector<std::string>& snapshot) {
  const float s = ui_scale();
  const Palette& p = palette();
  CardInput input;
  gap(region, 14);
  input.submit = add_form(app, region, inner_width, kind, input.rects.form);
  // add_entry runs after the card is drawn, so a refused text shows its message from the next
  // frame on.
  if (error_of(app, kind)) {
    gap(region, 6);
    StyledText(tr(app, texts(kind).invalid), FontFamily::Jk600, 12 * s, p[26]).with_max_width(inner_width).show(region);
  }
  gap(region, 8);
  if (snapshot.empty()) {
    const Rect row = region.allocate_exact_size({inner_width, 52 * s}, Sense::Hover).rect;
    StyledText(tr(app, texts(kind).empty), FontFamily::Jk400, 13 * s, p[14])
        .paint_at(region, row.center().x, row.center().y, HAnchor::Center, VAnchor::Center);
  }
  for (std::size_t i = 0; i < snapshot.size(); ++i)
    entry_row(region, inner_width, kind, i, snapshot[i], i + 1 == snapshot.size(), input);
  gap(region, 14);
  return input;
}

// Draws one section and then carries out the user's request. Painting works on a copy of the list
// and the edits come last, so the count, the rows and the button indices agree within a frame.
SectionRects section(App& app, Region& region, float width, Kind kind) {
  const float s = ui_scale();
  const Palette& p = palette();
  const std::vector<std::string> snapshot = list_of(app, kind);
  header_row(app, region, width, kind, snapshot.size());
  gap(region, 14);

  // The card lies behind its contents but its height is known only after them: the
  // contents go into the upper channel, the card into the lower one.
  ImDrawList* list = region.painter().draw_list();
  ImDrawListSplitter layers;
  layers.Split(list, 2);
  // The header is already painted before the split and lies outside the card. From here to Merge,
  // the channel that is set decides whether something lands above or below the card.
  layers.SetCurrentChannel(list, 1);
  const ImVec2 top = region.cursor();
  // The height isn't known yet, so the child gets a bottom edge far beyond need; used_height tells
  // afterwards how much was taken.
  Region contents = region.child(Rect{{top.x + 14 * s, top.y}, {top.x + width - 14 * s, top.y + 1.0e6f}},
                                 region.clip_rect());
  const CardInput input = list_card(app, contents, width - 28 * s, kind, snapshot);
  // This moves the parent's cursor past the contents. It has to come before the card's rect is
  // built, which takes its lower edge from that cursor.
  region.allocate_exact_size({width, contents.used_height()}, Sense::Hover);
  layers.SetCurrentChannel(list, 0);
  const Rect card{top, {top.x + width, region.cursor().y}};
  const float rad = widgets::whole_radius(18 * s);
  region.painter().rect_blurred(Rect{{card.min.x, card.min.y + 2}, {card.max.x, card.max.y + 2}}, rad, 6, p[36]);
  region.painter().rect_filled(card, rad, p[29]);
  region.painter().rect_stroke(card, rad, 1, p[16]);
  // Puts the two channels back into one list, lower channel first. Without it the draw list would
  // be left split for whatever is painted next.
  layers.Merge(list);

  std::vector<std::string>& entries = list_of(app, kind);
  // Only a newly added entry is applied; a duplicate, a refused text or an empty field leaves the
  // settings as they are.
  if (input.submit &&
      add_entry(entries, input_of(app, kind), error_of(app, kind), kind) == AddResult::Added)
    changed(app);
  // The index stays right even if an entry was added just above, because add_entry appends at the
  // end and moves no earlier entry. The bounds check guards the erase, which must not be given an
  // index past the end.
  if (input.remove && *input.remove < entries.size()) {
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*input.remove));
    changed(app);
  }
  return input.rects;
}

BodyRects show(App& app, Region& region, float page_width) {
  const float s = ui_scale();
  // page_width is the width before page puts its margins around the body, and 40 is 20 for each
  // side.
  const float w = page_width - 40 * s;
  BodyRects rects;
  layout::with_width(region, w, [&](Region& r) {
    const ImVec2 header_at = r.cursor();
    // Navigating doesn't end the function: the rest of the body is still drawn in this frame and
    // the rects are filled in.
    if (widgets::page_header(r, tr(app, "settings_custom_rules"), 20 * s)) app.navigate(Screen::of(SK::Settings));
    rects.back = Rect::from_min_size(header_at, {40 * s, 40 * s});
    gap(r, 16);
    intro_card(app, r, w);
    gap(r, 22);
    rects.domains = section(app, r, w, Kind::Domain);
    gap(r, 22);
    rects.cidrs = section(app, r, w, Kind::Cidr);
  });
  return rects;
}

void page(App& app, Region& region) {
  // Measured on the outer region, before framed narrows it, since show takes off the margins
  // itself.
  const float page_width = region.available_width();
  layout::framed(region, scaled_margin(20, 20, 16, 28), [&](Region& inner) { show(app, inner, page_width); });
}

void footer(App& app, Region& region) {
  const float s = ui_scale();
  const Palette& p = palette();
  // Both lists count together, and the sum selects the plural form of the text; with no entries a
  // separate text is shown.
  const auto n = static_cast<std::int64_t>(app.config.custom_domains.size() + app.config.custom_cidrs.size());
  const std::string line =
      n > 0 ? i18n::tr_plural(app.ui_language, "custom_rules_active", n) : tr(app, "custom_rules_footer_none");
  const StyledText text(line, FontFamily::Jk400, 12.5f * s, p[14]);
  const Rect strip = region.allocate_exact_size({region.available_width(), 46 * s}, Sense::Hover).rect;
  // The group is the icon 14, a gap of 7 and the text. With a text 100 wide it is 121, so the
  // icon's middle is 53.5 left of the centre and the text starts 39.5 left of it.
  const float group = 21 * s + text.lay_out(region.ctx())->size().x;
  const ImVec2 c = strip.center();
  widgets::icon(region, "shield", square_at({c.x - group / 2 + 7 * s, c.y}, 14 * s), p[14]);
  text.paint_at(region, c.x - group / 2 + 21 * s, c.y, HAnchor::Left, VAnchor::Center);
}

}  // namespace tarnwell::gui::screens::bypass
