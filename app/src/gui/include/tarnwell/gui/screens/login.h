#pragma once
// The sign-in page, shown instead of everything while no token is stored.
#include "tarnwell/gui/app.h"
#include "tarnwell/gui/region.h"

namespace tarnwell::gui::screens::login {

struct ControlRects;

struct LoginContext {
  float page_width = 0;
  Rect page;                 // the page rectangle (the card in the wide layout)
  float top_margin = 36;     // the page's inner margins
  float bottom_margin = 24;
  App* app = nullptr;
  bool compact = false;
  bool short_page = false;   // the content area is lower than 700 points
  ControlRects* placed = nullptr;  // when given, told where the controls were drawn (tests)
};

// Draws the column at the region's cursor and moves the cursor below it.
void show(const LoginContext& context, Region& region);

}  // namespace tarnwell::gui::screens::login
