// The home-country dialog: a dimmed backdrop over the whole window and a card listing
// every country the program knows. Present picker_search means open.
#include "tarnwell/gui/screens/picker.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "i18n/i18n.h"
#include "tarnwell/gui/screens/picker_dialog.h"
#include "tarnwell/gui/styled_text.h"
#include "tarnwell/gui/widgets/controls.h"
#include "tarnwell/gui/widgets/icons.h"
#include "tarnwell/gui/widgets/painters.h"

namespace tarnwell::gui {

namespace {

// Rounds a scaled distance to the nearest 1/32: 14 at scale 1.1 is 15.4, times 32 is 492.8, so the
// result is 493 / 32 = 15.40625.
float gap(float n, float s) { return std::round(n * s * 32) / 32; }
// Corner radii are whole numbers kept within 0 to 255.
float corner(float r) { return std::clamp(std::round(r), 0.0f, 255.0f); }

// Changes just the bytes a to z, so the bytes of multi-byte UTF-8 letters pass through untouched.
std::string upper_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::optional<std::string> locale_country(App& app) {
  // The lookup is an optional hook; without one the locale's country counts as unknown.
  const auto& locale = app.services().routing.locale_country;
  return locale ? locale() : std::nullopt;
}

// The configured code when it is two bytes (upper-cased), else the locale's, else "RU".
std::string effective_home(App& app) {
  // A home_country hook, when set, decides alone, and neither the configured code nor the locale
  // is looked at here.
  const auto& home = app.services().routing.home_country;
  if (home) return home(app.config);
  if (app.config.home_country && app.config.home_country->size() == 2) return upper_ascii(*app.config.home_country);
  return locale_country(app).value_or("RU");
}

}  // namespace

// Compact gives a sheet across the full width at the bottom edge, otherwise a centred card. At
// scale 1 a compact window 400 x 800 gets a sheet min(624, 640) = 624 high; a normal window 1000 x
// 900 gets a card 440 x 620, and one only 700 high limits the card to 546.
Rect picker_card_rect(const Rect& window, bool compact, float s) {
  const float w = window.width(), h = window.height();
  if (compact) return Rect{{window.min.x, window.max.y - std::min(0.78f * h, 640 * s)}, window.max};
  const float cw = std::min(440 * s, w - 64 * s), ch = std::min(620 * s, 0.78f * h);
  const ImVec2 c = window.center();
  return Rect{{c.x - cw / 2, c.y - ch / 2}, {c.x + cw / 2, c.y + ch / 2}};
}

// Draws one row and handles its click, reporting a pick by writing the row's code to result, which
// is otherwise left alone. The space is worked out from the right: the mark first, then the tag
// for the detected country, and the name gets what is left.
void country_picker_row(const PickerRow& row, float row_width, std::string_view home,
                        const std::optional<std::string>& locale, const Palette& p, i18n::Lang lang,
                        std::optional<std::string>& result, Region& region) {
  const float s = ui_scale();
  const ImVec2 at = region.cursor();
  const Rect rect = Rect::from_min_size({at.x + gap(12, s), at.y}, {row_width, 50 * s});
  // The allocated strip starts at the cursor and so includes the left gap, while the click area is
  // the row itself. Its id is made from the country code, so a row keeps its identity when
  // filtering moves it.
  region.allocate_exact_size({rect.max.x - at.x, rect.height()}, Sense::Click);
  const Response r = region.interact(rect, Context::make_id("picker-row:" + row.code), Sense::Click);
  if (r.hovered) region.ctx().set_cursor(Cursor::PointingHand);
  const bool is_home = row.code == home;
  const bool is_locale = locale && row.code == *locale;
  const Painter& paint = region.painter();
  const float cy = rect.center().y;

  if (is_home) paint.rect_filled(rect, corner(14 * s), p[7]);
  else if (r.hovered) paint.rect_filled(rect, corner(14 * s), p[19]);
  widgets::flag(region, row.code, rect.min.x + 27 * s, cy, 26 * s);
  widgets::status_dot(paint, rect.max.x - 23 * s, cy, 22 * s, is_home, false);

  // The mark's centre lies 23 * s from the right edge and its half width is 11 * s, so 46 * s
  // leaves 12 * s of air before it.
  float limit = rect.max.x - 46 * s;
  if (is_locale) {
    const float size = 10.5f * s;
    const Rect tag = StyledText(std::string(i18n::tr(lang, "country_detected_tag")), FontFamily::Jk700, size, p[14],
                                0.06f * size)
                         .upper_case()
                         .paint_at(region, limit - 4 * s, cy, HAnchor::Right, VAnchor::Center);
    // The tag was painted from the right, so its left edge is now known and the name has to end
    // before it.
    limit = tag.min.x - 12 * s;
  }
  const float name_x = rect.min.x + 56 * s;
  StyledText(row.name, is_home ? FontFamily::Jk800 : FontFamily::Jk600, 15.5f * s, p[8])
      .truncated_at(std::max(10 * s, limit - name_x))
      .paint_at(region, name_x, cy, HAnchor::Left, VAnchor::Center);
  if (r.clicked) result = row.code;
}

// Runs one frame of the dialog. The caller fills st; the edited search text, a picked code and the
// wish to close come back in it, and nothing is saved here.
void country_picker(Context& ctx, PickerState& st) {
  const float s = ui_scale();
  const Palette& p = st.palette ? *st.palette : palette();
  const Rect& win = st.window;

  // ImGui works on one current context, so the dialog's is made current and the earlier one put
  // back at the end; leaving early would skip both End and that restore.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx.imgui());
  // A window of its own, above the screens' one, so nothing under the dialog is hovered.
  ImGui::SetNextWindowPos(win.min);
  ImGui::SetNextWindowSize(win.size());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin("##home-country", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse);
  // Begin has already read the padding and border, so they are popped at once and do not reach
  // what is drawn inside.
  ImGui::PopStyleVar(2);
  Region layer(ctx, win, ImGui::GetWindowDrawList());
  const Painter& paint = layer.painter();

  paint.rect_filled(win, 0, p[41]);
  const Rect card_rect = picker_card_rect(win, st.compact, s);
  const float radius = corner(24 * s);
  const ImDrawFlags corners = st.compact ? ImDrawFlags_RoundCornersTop : ImDrawFlags_RoundCornersAll;
  // The shadow is moved up by 12 * s, rounded and kept within the range of a signed byte.
  const float lift = std::clamp(std::round(-12 * s), -128.0f, 127.0f);
  paint.rect_blurred(Rect{{card_rect.min.x, card_rect.min.y + lift}, {card_rect.max.x, card_rect.max.y + lift}}, radius,
                     std::clamp(40 * s, 0.0f, 255.0f), Color32::premultiplied(3, 3, 7, 64));
  paint.rect_filled(card_rect, radius, p[29], corners);

  Region card = layer.framed_child(card_rect, p[29]);
  const float cw = card_rect.width();
  card.add_space(gap(16, s));
  const Response strip = card.allocate_exact_size({cw, 4 * s}, Sense::Hover);
  if (st.compact) {
    const ImVec2 c = strip.rect.center();
    paint.rect_filled(Rect{{c.x - 20 * s, c.y - 2 * s}, {c.x + 20 * s, c.y + 2 * s}}, 2, p[16]);
  }

  card.add_space(gap(14, s));
  const float inset = card_rect.min.x + gap(24, s);
  const float title_size = 18 * s;
  const StyledText title(std::string(i18n::tr(st.lang, "country_picker_title")), FontFamily::Jk800, title_size, p[8],
                         -0.01f * title_size);
  const Response title_row = card.allocate_exact_size({cw, title.lay_out(ctx)->size().y}, Sense::Hover);
  title.paint_at(card, inset, title_row.rect.min.y, HAnchor::Left, VAnchor::Top);

  card.add_space(gap(14, s));
  const ImGuiID field_id = Context::make_id("picker-search");
  Region search_row = card.child(Rect{{inset, card.cursor().y}, card_rect.max}, card_rect);  // the focus ring spills over
  widgets::TextFieldOptions field;
  field.icon = "search";
  field.placeholder = std::string(i18n::tr(st.lang, "country_picker_search"));
  field.rows = 0;
  field.height = 42 * s;
  field.corner_radius = 12 * s;
  field.font_size = 14 * s;
  field.inset = 14 * s;
  field.alt_background = true;
  // Typing filters at once: the empty field takes the keyboard unless something else holds it.
  if (!search_row.text_edit_focused(field_id) && st.search.empty() && ImGui::GetActiveID() == 0)
    ImGui::SetKeyboardFocusHere();
  widgets::text_field(search_row, field_id, st.search, cw - 48 * s, field);
  // The field was laid out in a child region; allocating its used height in the card moves the
  // card's cursor, from which the list takes its top.
  card.allocate_exact_size({cw, search_row.used_height()}, Sense::Hover);

  card.add_space(gap(10, s));
  // The rows are collected anew each frame, after the field has run, so that this frame's typing
  // already filters them.
  std::vector<PickerRow> rows = collect_picker_rows(i18n::countries(), st.lang, st.search);
  screens::servers::sort_picker_rows(rows, st.home, st.locale);

  const float bottom = card_rect.max.y - (st.compact ? 16 : 12) * s;
  // The max keeps the list from getting a negative height when the card is too short for what
  // stands above it.
  const Rect list{card.cursor(), {card_rect.max.x, std::max(card.cursor().y, bottom)}};
  widgets::fading_scroll_area(card, list, Context::make_id("picker-list"), {}, [&](Region& body) {
    // The row is 24 * s narrower than the card: the 12 * s gap that country_picker_row puts on the
    // left, and the same on the right.
    for (const PickerRow& row : rows)
      country_picker_row(row, cw - 24 * s, st.home, st.locale, p, st.lang, st.result, body);
  });

  // Last, so the field and the rows take their clicks first.
  const Response backdrop = layer.interact(win, Context::make_id("picker-backdrop"), Sense::Click);
  if (backdrop.clicked) st.close = true;

  ImGui::End();
  ImGui::SetCurrentContext(previous);
}

// The search text doubles as the open flag. It is moved out of the app for the frame and put back
// only if no country was picked and nothing asked to close, so the dialog closes by the text
// staying absent.
void home_country_modal(App& app, Context& ctx, const Rect& window, bool compact) {
  if (!app.picker_search) return;
  PickerState st;
  st.search = std::move(*app.picker_search);
  app.picker_search.reset();
  {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx.imgui());
    // The false turns key repeat off, so one press of Escape counts once. The dialog is still
    // drawn in this frame, and a row picked in it is saved in spite of the Escape.
    st.close = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    ImGui::SetCurrentContext(previous);
  }
  st.window = window;
  st.palette = &palette();
  st.compact = compact;
  st.lang = app.ui_language;
  st.home = effective_home(app);
  st.locale = locale_country(app);

  country_picker(ctx, st);

  if (st.result) {
    // Compared with the country in effect, not with the stored one. If that came from the locale
    // as DE, picking DE stores it in the config but passes false to apply_settings.
    const bool changed = *st.result != st.home;
    app.config.home_country = *st.result;
    app.apply_settings(changed);
  } else if (!st.close) {
    app.picker_search = std::move(st.search);
  }
}

}  // namespace tarnwell::gui
