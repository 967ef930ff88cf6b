/*
 * Draws the devices page and turns its clicks into App changes and backend commands. The page
 * function frames the body, and show stacks the device list, the pairing code block and the Happ
 * link block in one column. The list is drawn from a copy of the App's loadable state, while the
 * two lower blocks read the App directly. What must outlive a frame, such as the removal awaiting
 * confirmation, the code, the link and the busy flags, is kept in App. A button sets that state in
 * one frame and the next frames draw from it.
 */
#include "tarnwell/gui/screens/devices.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include <imgui.h>

#include "i18n/i18n.h"
#include "tarnwell/gui/screens/devices_body.h"
#include "tarnwell/gui/screens/page_layout.h"
#include "tarnwell/gui/styled_text.h"
#include "tarnwell/gui/widgets/controls.h"
#include "tarnwell/gui/widgets/icons.h"
#include "tarnwell/gui/widgets/painters.h"

namespace tarnwell::gui::screens::devices {

namespace cmd = backend::command;
using layout::gap;

void page(App& app, Region& region) {
  // The width is read before the frame takes its margins, because show subtracts 40 scaled units
  // itself. Passing the inner width would take the side margins off twice.
  const float width = region.available_width();
  layout::framed(region, scaled_margin(20, 20, 16, 32), [&](Region& body) {
    show(ShowContext{width, app.ui_language, &palette(), &app}, body);
  });
}

// Buttons are laid out from the right edge leftwards, so the caller gives the right end and gets
// back the left end to place the next item against. At scale 1 a label 50 wide makes a button 74
// wide, and with right_x at 386 the returned left edge is 312.
RowButton row_button(Region& region, ImGuiID id, float right_x, float centre_y, std::string_view label, bool danger) {
  const float s = ui_scale();
  const Palette& p = palette();
  const StyledText text(std::string(label), FontFamily::Jk600, 13 * s, danger ? Color32::white() : p[26]);
  const float w = text.lay_out(region.ctx())->size().x + 24 * s, h = 30 * s;
  const Rect rect{{right_x - w, centre_y - h / 2}, {right_x, centre_y + h / 2}};
  const Response r = region.interact(rect, id, Sense::Click);
  if (r.hovered) region.ctx().set_cursor(Cursor::PointingHand);
  // A corner radius of 15 is half the height of 30, which gives the button round ends.
  const float radius = widgets::whole_radius(15 * s);
  // A danger button is filled all the time and changes shade on hover, while a plain one shows a
  // fill only under the pointer.
  if (danger) region.painter().rect_filled(rect, radius, r.hovered ? p[28] : p[26]);
  else if (r.hovered) region.painter().rect_filled(rect, radius, p[27]);
  text.paint_at(region, rect.center().x, rect.center().y, HAnchor::Center, VAnchor::Center);
  return {r, rect.min.x};
}

namespace {

// The id is built from the device's own id and not from its row index, so a button keeps its
// identity when the list changes order or loses a row.
ImGuiID row_id(std::string_view text, std::int64_t device) {
  return Context::make_id(text, static_cast<std::uint64_t>(device));
}

// The card of devices with their remove buttons; clicks are applied after the last row.
void device_list(const ShowContext& c, Region& region, const std::vector<tw_api::DeviceInfo>& devices, float w) {
  const float s = ui_scale();
  const Palette& p = *c.palette;
  App& app = *c.app;
  const float row_h = 64 * s;
  // The whole card is reserved in one piece, with 4 units spare above the first row and below the
  // last. Three devices at scale 1 take 3 * 64 + 8 = 200. Rows are then placed by arithmetic
  // inside it.
  const Response area =
      region.allocate_exact_size({w, row_h * static_cast<float>(devices.size()) + 8 * s}, Sense::Hover);
  widgets::card(region.painter(), area.rect, 16 * s);
  // This copy makes all rows of one frame agree on which device awaits confirmation. It also still
  // holds the id for the command after the App's own value has been reset.
  const std::optional<std::uint64_t> pending = app.confirm_remove_device;
  std::optional<std::uint64_t> rm_clicked;
  bool cancel_clicked = false, yes_clicked = false;
  const float x0 = area.rect.min.x + 14 * s, x1 = area.rect.max.x - 14 * s;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const tw_api::DeviceInfo& d = devices[i];
    const float y0 = area.rect.min.y + 4 * s + row_h * static_cast<float>(i), y1 = y0 + row_h;
    const float cy = (y0 + y1) / 2;
    // The line separates a row from the one after it, so the last row has none.
    if (i + 1 < devices.size()) region.painter().line_segment({x0, y1 - 0.5f}, {x1, y1 - 0.5f}, 1, p[17]);
    widgets::icon_badge(region, Rect{{x0, cy - 18 * s}, {x0 + 36 * s, cy + 18 * s}},
                        d.active ? widgets::ChipStyle::Accent : widgets::ChipStyle::Neutral, "smartphone", 18 * s,
                        12 * s);
    float text_right = x1;
    // The device in use gets no remove button, and its text may run to the right edge.
    if (!d.current) {
      const auto id = static_cast<std::uint64_t>(d.id);
      const std::string remove(i18n::tr(c.lang, "devices_remove"));
      // Removal takes two clicks. The first marks the device in App, and this branch then shows
      // cancel and a red-styled remove in place of the single button. An empty optional equals no
      // id, so without a pending removal each row takes the other branch.
      if (pending == id) {
        const RowButton cancel =
            row_button(region, row_id("dev-cancel", d.id), x1, cy, i18n::tr(c.lang, "cancel"), false);
        // The confirming button ends 6 units left of the cancel button, so cancel has to be laid
        // out first.
        const RowButton yes = row_button(region, row_id("dev-yes", d.id), cancel.left - 6 * s, cy, remove, true);
        cancel_clicked |= cancel.response.clicked;
        yes_clicked |= yes.response.clicked;
        text_right = yes.left;
      } else {
        const RowButton rm = row_button(region, row_id("dev-rm", d.id), x1, cy, remove, false);
        if (rm.response.clicked) rm_clicked = id;
        text_right = rm.left;
      }
    }
    const float left = x0 + 48 * s;
    // Text gets what the buttons leave, less a gap of 10. With w = 400 at scale 1, the current
    // device has 386 - 10 - 62 = 314. The floor of 40 keeps the width positive when long button
    // labels use up the row.
    const float n = std::max(text_right - 10 * s - left, 40 * s);
    const StyledText name =
        StyledText(device_name(d, c.lang), FontFamily::Jk600, 14 * s, p[8]).truncated_at(n);
    const StyledText line =
        StyledText(device_status_line(d, c.lang), FontFamily::Jk400, 12 * s, d.current ? p[0] : p[13]).truncated_at(n);
    const float nh = name.lay_out(region.ctx())->size().y, lh = line.lay_out(region.ctx())->size().y;
    // Both lines and the gap of 2 between them are centred as one block, so the measured heights
    // are needed before either is painted.
    const float top = cy - (nh + 2 + lh) / 2;
    name.paint_at(region, left, top, HAnchor::Left, VAnchor::Top);
    line.paint_at(region, left, top + nh + 2, HAnchor::Left, VAnchor::Top);
  }
  // App holds one pending device at a time, so a remove click in another row moves the
  // confirmation there.
  if (rm_clicked) app.confirm_remove_device = rm_clicked;
  if (cancel_clicked) app.confirm_remove_device.reset();
  if (yes_clicked) {
    app.confirm_remove_device.reset();
    // The id comes from the copy taken before the rows were drawn, since the App's value has just
    // been cleared.
    if (pending) app.send(cmd::RemoveDevice{*pending});
  }
}

void list_block(const ShowContext& c, Region& region, const Loadable<tw_api::DevicesResponse>& state, float w) {
  const float s = ui_scale();
  const Palette& p = *c.palette;
  App& app = *c.app;
  // A value is preferred over a failure, and a state with neither counts as still loading and
  // draws the spinner.
  if (const auto* list = state.value()) {
    StyledText(i18n::tr_args(c.lang, "devices_count", {std::to_string(list->devices.size())}), FontFamily::Jk700,
               15 * s, p[8])
        .show(region);
    gap(region, 10);
    if (list->devices.empty())
      StyledText(std::string(i18n::tr(c.lang, "devices_empty")), FontFamily::Jk400, 13 * s, p[14]).show(region);
    else
      device_list(c, region, list->devices, w);
  } else if (state.failure()) {
    StyledText(std::string(i18n::tr(c.lang, "devices_error")), FontFamily::Jk400, 13 * s, p[13])
        .with_max_width(std::max(w, 10.0f))
        .show(region);
    gap(region, 10);
    const Response retry = widgets::button(region, i18n::tr(c.lang, "devices_retry"), widgets::ButtonKind::Outline,
                                           widgets::ButtonSize::Small, "refresh-cw", false, true);
    if (retry.clicked) {
      // The state is set to loading before the command is sent. The copy being drawn is not
      // affected, so the change shows from the next frame on.
      app.devices.set_loading();
      app.send(cmd::LoadDevices{});
    }
  } else {
    const Response area = region.allocate_exact_size({w, 88 * s}, Sense::Hover);
    widgets::spinner(region, area.rect.center(), 12 * s, 2, p[0]);  // asks for the next frame itself
  }
}

void code_block(const ShowContext& c, Region& region, float w) {
  const float s = ui_scale();
  const Palette& p = *c.palette;
  App& app = *c.app;
  // Zero stands for no code, an empty code and an expired one alike, and all three lead to the
  // button below instead of the card.
  std::int64_t left = 0;
  if (app.pair_code && !app.pair_code->first.code.empty())
    left = code_seconds_left(app.pair_code->first, app.pair_code->second, app.now());
  if (left <= 0) {
    region.name_next(Context::make_id("devices-show-code"));
    // The last argument turns false while a request is under way, which keeps a second request
    // from being started.
    const Response r = widgets::button(region, i18n::tr(c.lang, "devices_show_code"), widgets::ButtonKind::Accent,
                                       widgets::ButtonSize::Medium, "plus", true, !app.pair_code_busy);
    if (r.clicked) {
      // The old code is dropped before a new one is requested, so only the answer to this request
      // can bring the card back.
      app.pair_code.reset();
      app.pair_code_busy = true;
      app.send(cmd::RequestPairCode{});
    }
    return;
  }
  const float code_size = 30 * s;
  // The dereference relies on the early return above: more than zero seconds are left only when a
  // code is present.
  const StyledText code(app.pair_code->first.code, FontFamily::Mono700, code_size, p[8], 0.12f * code_size);
  const StyledText hint =
      StyledText(code_hint(c.lang, left), FontFamily::Jk400, 12 * s, p[13]).with_max_width(std::max(w - 32 * s, 10.0f));
  const float ch = code.lay_out(region.ctx())->size().y, hh = hint.lay_out(region.ctx())->size().y;
  // The height is the sum of the same paddings and text heights that place the two texts below. A
  // spacing changed here must be changed there as well.
  const Response card = region.allocate_exact_size({w, 18 * s + ch + 10 * s + hh + 18 * s}, Sense::Hover);
  widgets::card(region.painter(), card.rect, 16 * s);
  const float code_top = card.rect.min.y + 18 * s;
  code.paint_at(region, card.rect.center().x, code_top, HAnchor::Center, VAnchor::Top);
  hint.paint_at(region, card.rect.min.x + 16 * s, code_top + ch + 10 * s, HAnchor::Left, VAnchor::Top);
  // The hint counts seconds, so a new frame is requested every half second even without input.
  // Otherwise the countdown would stand still, and the expired code would stay on screen.
  region.ctx().request_repaint_after(0.5);
}

void copy_text(Context& ctx, const std::string& text) {
  // ImGui's clipboard call works on whichever context is current. The region's own context is made
  // current for the call and the former one is put back, so surrounding code carries on with the
  // context it had.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx.imgui());
  ImGui::SetClipboardText(text.c_str());
  ImGui::SetCurrentContext(previous);
}

void happ_block(const ShowContext& c, Region& region, float w) {
  const float s = ui_scale();
  const Palette& p = *c.palette;
  App& app = *c.app;
  // Until a link has arrived the block is one button, with its last argument false while the
  // request is out. Once the link is there, the card replaces the button.
  if (!app.happ_link) {
    region.name_next(Context::make_id("devices-happ-show"));
    const Response r = widgets::button(region, i18n::tr(c.lang, "devices_happ_show"), widgets::ButtonKind::Outline,
                                       widgets::ButtonSize::Medium, std::nullopt, true, !app.happ_link_busy);
    if (r.clicked) {
      app.happ_link_busy = true;
      app.send(cmd::RequestHappLink{});
    }
    return;
  }
  // The link is copied so that the text drawn and the text put on the clipboard are the same for
  // this frame.
  const std::string link = *app.happ_link;
  const float wrap = std::max(w - 32 * s, 10.0f);
  const StyledText title("Happ", FontFamily::Jk700, 15 * s, p[8]);
  const StyledText desc =
      StyledText(std::string(i18n::tr(c.lang, "devices_happ_desc")), FontFamily::Jk400, 12 * s, p[13]).with_max_width(wrap);
  const StyledText url = StyledText(link, FontFamily::Mono400, 12 * s, p[9]).with_max_width(wrap);
  const float dh = desc.lay_out(region.ctx())->size().y, uh = url.lay_out(region.ctx())->size().y;
  // The terms follow the card from top to bottom. At scale 1 with dh = 30 and uh = 15 the height
  // is 40 + 30 + 10 + 15 + 12 + 38 + 16 = 161. The button then starts at 107 and ends at 145,
  // which leaves the bottom padding of 16.
  const Response card =
      region.allocate_exact_size({w, (16 + 20 + 4) * s + dh + 10 * s + uh + 12 * s + 38 * s + 16 * s}, Sense::Hover);
  widgets::card(region.painter(), card.rect, 16 * s);
  const float x = card.rect.min.x + 16 * s, top = card.rect.min.y + 16 * s;
  title.paint_at(region, x, top, HAnchor::Left, VAnchor::Top);
  const float desc_top = top + 24 * s;
  desc.paint_at(region, x, desc_top, HAnchor::Left, VAnchor::Top);
  const float url_top = desc_top + dh + 10 * s;
  url.paint_at(region, x, url_top, HAnchor::Left, VAnchor::Top);
  const float button_top = url_top + uh + 12 * s;
  const Rect button{{x, button_top}, {x + w - 32 * s, button_top + 38 * s}};
  const Response r = region.interact(button, Context::make_id("devices-happ-copy"), Sense::Click);
  if (r.hovered) region.ctx().set_cursor(Cursor::PointingHand);
  const float radius = widgets::whole_radius(12 * s);
  region.painter().rect_filled(button, radius, r.hovered ? p[19] : p[29]);
  region.painter().rect_stroke(button, radius, 1.5f, p[16]);
  const StyledText label(std::string(i18n::tr(c.lang, "devices_copy")), FontFamily::Jk600, 13.5f * s, p[8]);
  const float lw = label.lay_out(region.ctx())->size().x;
  // Icon, gap and label are centred as one group. At scale 1 a label 60 wide gives a group of 84,
  // so the icon starts 42 left of the centre and the label 24 after that.
  const float group = 16 * s + 8 * s + lw;
  const float gx = button.center().x - group / 2, cy = button.center().y;
  widgets::icon(region, "copy", Rect{{gx, cy - 8 * s}, {gx + 16 * s, cy + 8 * s}}, p[11]);
  label.paint_at(region, gx + 24 * s, cy, HAnchor::Left, VAnchor::Center);
  if (r.clicked) {
    copy_text(region.ctx(), link);
    app.toast(std::string(i18n::tr(c.lang, "devices_copied")));
  }
}

}  // namespace

void show(const ShowContext& c, Region& region) {
  const float s = ui_scale();
  const Palette& p = *c.palette;
  // All blocks share this width, which is 400 for an available width of 440 at scale 1.
  const float w = c.available_width - 40 * s;
  // Drawn from a copy, so a click may change the App's list while the rows are drawn.
  const Loadable<tw_api::DevicesResponse> state = c.app->devices;
  layout::with_width(region, w, [&](Region& body) {
    const float title_size = 26 * s;
    StyledText(std::string(i18n::tr(c.lang, "devices_title")), FontFamily::Jk800, title_size, p[8], -0.02f * title_size)
        .show(body);
    gap(body, 16);
    list_block(c, body, state, w);
    gap(body, 26);
    StyledText(std::string(i18n::tr(c.lang, "devices_add_title")), FontFamily::Jk700, 15 * s, p[8]).show(body);
    gap(body, 4);
    StyledText(std::string(i18n::tr(c.lang, "devices_add_desc")), FontFamily::Jk400, 13 * s, p[13])
        .with_max_width(std::max(w, 10.0f))
        .show(body);
    gap(body, 14);
    code_block(c, body, w);
    gap(body, 12);
    happ_block(c, body, w);
  });
}

}  // namespace tarnwell::gui::screens::devices
