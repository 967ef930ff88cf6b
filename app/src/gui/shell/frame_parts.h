#pragma once
// The steps of App::ui, one file each; frame.cpp runs them in order.
#include "tarnwell/gui/app.h"
#include "tarnwell/gui/frame.h"
#include "tarnwell/gui/region.h"

namespace tarnwell::gui::frame {

// What the frame computes once per frame.
struct FrameGeometry {
  Rect window;     // R
  Rect strip;      // T
  Rect content;    // Q
  float cy = 0;    // the strip's vertical centre
  bool maximized = false;
  bool compact = false;
  float radius = 0;  // r
};
FrameGeometry geometry(const Rect& window, ChromeStyle style, const WindowFacts& facts);

// The resize borders' sensing, done before anything else senses the pointer, so the
// borders lie above the strip and the content.
struct BorderSense {
  int hovered = -1;  // index under the pointer
  int pressed = -1;  // index a press landed on this frame
  bool any_hot() const { return hovered >= 0 || pressed >= 0; }
};
BorderSense sense_resize_borders(Context& ctx, const Rect& window, bool maximized);
// Cursor and the resize command of a press (step 12).
void finish_resize_borders(Context& ctx, const Rect& window, const BorderSense& sense);

// Steps 4 to 7: the strip, its interaction, the brand and the chrome of the style.
void chrome(App& app, Region& region, const FrameGeometry& g, bool pointer_taken);

// Step 8, signed out: the sign-in page, a card in the wide layout.
void login_card(App& app, Region& region, const FrameGeometry& g);

}  // namespace tarnwell::gui::frame
