#pragma once
// The sign-in page, shown instead of everything while no token is stored.
#include <cstdint>

#include "tarnwell/gui/app.h"
#include "tarnwell/gui/region.h"

namespace tarnwell::gui::screens::login {

// The page's controls, each under a fixed id that keyboard focus and automation find.
enum class Control : std::uint8_t {
  Email, Password, Confirm, Code,                            // the text fields
  Submit, SignUpButton, CodeButton, BrowserButton, FooterLink,  // the buttons and the link
};
ImGuiID control_id(Control control);

struct LoginContext {
  float page_width = 0;
  Rect page;                 // the page rectangle (the card in the wide layout)
  float top_margin = 36;     // the page's inner margins
  float bottom_margin = 24;
  App* app = nullptr;
  bool compact = false;
  bool short_page = false;   // the content area is lower than 700 points
};

// Draws the column at the region's cursor and moves the cursor below it.
void show(const LoginContext& context, Region& region);

}  // namespace tarnwell::gui::screens::login
