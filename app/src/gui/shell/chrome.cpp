// Steps 4 to 7 of the frame: the title strip, its clicks and drags, the brand and the
// caption buttons of the chrome style.
#include "frame_parts.h"
#include "i18n/i18n.h"
#include "tarnwell/gui/styled_text.h"
#include "tarnwell/gui/theme.h"
#include "tarnwell/gui/widgets/icons.h"

namespace tarnwell::gui::frame {

namespace {

constexpr Color32 close_hover = Color32::hex(0xC42B1C);

// The index runs minimize, maximize, close, the same order as caption_buttons and act, so a change
// to one order must reach all three. Each glyph is drawn around c.
void windows_glyph(const Painter& p, int index, ImVec2 c, Color32 ink) {
  switch (index) {
    case 0: p.line_segment({c.x - 5, c.y}, {c.x + 5, c.y}, 1, ink); break;
    case 1: p.rect_stroke(Rect{{c.x - 4.5f, c.y - 4.5f}, {c.x + 4.5f, c.y + 4.5f}}, 0, 1, ink); break;
    default:
      p.line_segment({c.x - 5, c.y - 5}, {c.x + 5, c.y + 5}, 1, ink);
      p.line_segment({c.x + 5, c.y - 5}, {c.x - 5, c.y + 5}, 1, ink);
  }
}

// Same index order as windows_glyph, but drawn smaller, 3 units to each side of c, with a thicker
// line, to sit inside a disc of radius 12. The minimize bar lies 2 units below the centre.
void other_glyph(const Painter& p, int index, ImVec2 c, Color32 ink) {
  switch (index) {
    case 0: p.line_segment({c.x - 3, c.y + 2}, {c.x + 3, c.y + 2}, 1.5f, ink); break;
    case 1: p.rect_stroke(Rect{{c.x - 3, c.y - 3}, {c.x + 3, c.y + 3}}, 1, 1.5f, ink); break;
    default:
      p.line_segment({c.x - 3, c.y - 3}, {c.x + 3, c.y + 3}, 1.5f, ink);
      p.line_segment({c.x + 3, c.y - 3}, {c.x - 3, c.y + 3}, 1.5f, ink);
  }
}

// Index 1 is a toggle that depends on the maximized state read for this frame. Anything other than
// 0 or 1 closes.
void act(Context& ctx, int index, bool maximized) {
  if (index == 0) ctx.send(ViewportCommand::Minimize);
  else if (index == 1) ctx.send(maximized ? ViewportCommand::Restore : ViewportCommand::Maximize);
  else ctx.send(ViewportCommand::Close);  // step 1 of the next frame hides instead while a tray exists
}

}  // namespace

// Rectangles from left to right: minimize, maximize, close. They are measured back from the
// window's right edge, so they follow it when the width changes. MacOs yields no value, so a
// caller must check the style or the optional before it dereferences.
std::optional<std::array<Rect, 3>> caption_buttons(ChromeStyle style, const Rect& R) {
  const float top = R.min.y, cy = R.min.y + strip_height / 2;
  switch (style) {
    case ChromeStyle::Windows:
      // Three cells of 46 units that touch each other and fill the strip's height. With the right
      // edge at 1000 they span 862 to 908, 908 to 954 and 954 to 1000.
      return std::array<Rect, 3>{Rect{{R.max.x - 138, top}, {R.max.x - 92, top + strip_height}},
                                 Rect{{R.max.x - 92, top}, {R.max.x - 46, top + strip_height}},
                                 Rect{{R.max.x - 46, top}, {R.max.x, top + strip_height}}};
    case ChromeStyle::Other:
      // Squares of 24 units, 10 apart and 10 from the edge, centred on the strip. With the right
      // edge at 1000 they span 898 to 922, 932 to 956 and 966 to 990.
      return std::array<Rect, 3>{Rect{{R.max.x - 102, cy - 12}, {R.max.x - 78, cy + 12}},
                                 Rect{{R.max.x - 68, cy - 12}, {R.max.x - 44, cy + 12}},
                                 Rect{{R.max.x - 34, cy - 12}, {R.max.x - 10, cy + 12}}};
    case ChromeStyle::MacOs:
      return std::nullopt;
  }
  // Reached only by a value outside the three enumerators, since each of those returns above.
  return std::nullopt;
}

// With pointer_taken set, both sensing steps are skipped but everything is still drawn, so a press
// on a resize border cannot also move the window or hit a button.
void chrome(App& app, Region& region, const FrameGeometry& g, bool pointer_taken) {
  Context& ctx = region.ctx();
  const Palette& pal = palette();
  const Painter& p = region.painter();
  const Rect& R = g.window;

  // 4. The strip and its divider.
  p.rect_filled(g.strip, g.radius, pal[29], ImDrawFlags_RoundCornersTop);
  // Centred on 37.5, the line of width 1 spans 37 to 38 below the window's top instead of
  // straddling two rows.
  p.line_segment({R.min.x, R.min.y + 37.5f}, {R.max.x, R.min.y + 37.5f}, 1, pal[17]);

  // The caption buttons sense the pointer before the strip, so they take the clicks in
  // their own rectangles; a resize border under the pointer takes it from both.
  const auto buttons = caption_buttons(app.chrome_style, R);
  // Starts out empty so that the drawing and the click loop below can read it even when no button
  // was sensed.
  std::array<Response, 3> pressed{};
  if (buttons && !pointer_taken) {
    for (int i = 0; i < 3; ++i) {
      pressed[static_cast<std::size_t>(i)] =
          region.interact((*buttons)[static_cast<std::size_t>(i)], Context::make_id("capbtn", static_cast<std::uint64_t>(i)),
                          Sense::Click);
    }
  }

  // 5. Strip interaction.
  if (!pointer_taken) {
    const ImGuiID strip_id = Context::make_id("title-strip");
    const Response strip = region.interact(g.strip, strip_id, Sense::ClickAndDrag);
    // A double click on the strip toggles the same way as button 1 in act.
    if (strip.double_clicked) ctx.send(g.maximized ? ViewportCommand::Restore : ViewportCommand::Maximize);
    // One move per press: the system holds the pointer until the release.
    float& moving = ctx.memory_float(Context::make_id("title-strip-moving"), 0);
    // The flag lives in the context's memory because it has to outlast the frame. The first
    // dragged frame of a press sets it to 1 and sends StartMove, later frames of that press find 1
    // and send nothing, and the first frame without a hold sets it back to 0.
    if (!strip.held) moving = 0;
    else if (strip.dragged && moving == 0) {
      moving = 1;
      ctx.send(ViewportCommand::StartMove);
    }
  }

  // 6. Brand text.
  const StyledText brand(std::string(i18n::tr(app.ui_language, "app_name")), FontFamily::Jk700, 12, pal[12], 0.12f);

  // 7. Chrome by style.
  switch (app.chrome_style) {
    case ChromeStyle::Windows: {
      widgets::icon(region, "brand", Rect{{R.min.x + 12, g.cy - 8}, {R.min.x + 28, g.cy + 8}}, Color32::white());
      brand.paint_at(region, R.min.x + 36, g.cy, HAnchor::Left, VAnchor::Center);
      for (int i = 0; i < 3; ++i) {
        const auto k = static_cast<std::size_t>(i);
        // The optional has a value here even when pointer_taken skipped the sensing, because it
        // depends on the style alone.
        const Rect& b = (*buttons)[k];
        const ImVec2 c{b.center().x, g.cy};
        const bool hot = pressed[k].hovered;
        Color32 ink = pal[11];
        if (hot && i == 2) {
          // The close cell lies in the window's corner, so its fill takes the window's radius
          // there. When maximized the radius is 0 and the fill is square.
          p.rect_filled(b, g.radius, close_hover, ImDrawFlags_RoundCornersTopRight);
          ink = Color32::white();
        } else if (hot) {
          p.rect_filled(b, 0, pal[18]);
        }
        windows_glyph(p, i, c, ink);
      }
      break;
    }
    case ChromeStyle::MacOs: {
      static constexpr Color32 discs[] = {Color32::hex(0xFF5F57), Color32::hex(0xFEBC2E), Color32::hex(0x28C840)};
      for (int i = 0; i < 3; ++i) {
        // Centres lie 20, 40 and 60 units from the left edge, which leaves 8 units between discs
        // of radius 6.
        const ImVec2 c{R.min.x + 20 + 20 * static_cast<float>(i), g.cy};
        p.circle_filled(c, 6, discs[i]);
        p.circle_stroke(c, 6, 0.5f, Color32::premultiplied(0, 0, 0, 30));
      }
      brand.paint_at(region, (R.min.x + R.max.x) / 2, g.cy, HAnchor::Center, VAnchor::Center);
      break;
    }
    case ChromeStyle::Other: {
      brand.paint_at(region, (R.min.x + R.max.x) / 2, g.cy, HAnchor::Center, VAnchor::Center);
      for (int i = 0; i < 3; ++i) {
        const auto k = static_cast<std::size_t>(i);
        // The disc's radius of 12 just reaches the sides of its square of 24. Sensing uses the
        // square, so its corners react as well.
        const ImVec2 c = (*buttons)[k].center();
        p.circle_filled(c, 12, pressed[k].hovered ? pal[17] : pal[18]);
        other_glyph(p, i, c, pal[11]);
      }
      break;
    }
  }

  // Commands go out after the drawing, so the whole strip is painted from one maximized state.
  for (int i = 0; i < 3; ++i)
    if (pressed[static_cast<std::size_t>(i)].clicked) act(ctx, i, g.maximized);
}

}  // namespace tarnwell::gui::frame
