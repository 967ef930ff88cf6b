#pragma once
// The page each screen is drawn as (its id salt, the widest its card may be, its body and
// its footer) and the ids under which the page scaffold remembers a page's heights.
#include <optional>
#include <string_view>

#include "tarnwell/gui/context.h"
#include "tarnwell/gui/pages.h"
#include "tarnwell/gui/screen.h"

namespace tarnwell::gui {

struct PageKind {
  std::string_view salt;
  float max_card_width = 560;
  PageStep body;
  std::optional<PageStep> footer;
};

PageKind page_kind(const Screen& screen);

// A page's id: its salt with the layout, so the compact page and the card keep their own
// heights and scroll positions.
ImGuiID page_id(std::string_view salt, bool compact);
// Keys of the context memory holding a page's measured body and footer heights.
ImGuiID page_body_height_key(ImGuiID page);
ImGuiID page_footer_height_key(ImGuiID page);

}  // namespace tarnwell::gui
