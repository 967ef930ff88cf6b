#pragma once
// The status pill of a support request: "RESOLVED", "ANSWERED" or "AWAITING REPLY" with a
// dot, coloured by the status.
#include <cstddef>
#include <string_view>

#include "i18n/lang.h"
#include "tarnwell/gui/region.h"

namespace tarnwell::gui::components {

// The label key and the palette indices of the fill and of the dot and label.
struct TicketStatusLook {
  std::string_view label_key;
  std::size_t fill = 0;
  std::size_t ink = 0;
};
// "closed" and "answered" have their own look; every other status reads as open.
TicketStatusLook ticket_status_look(std::string_view status);

// Width and height of the badge at the current UI scale.
ImVec2 ticket_status_badge_size(Region& region, std::string_view status, i18n::Lang lang);
// Paints the badge into the rectangle.
void ticket_status_badge(Region& region, const Rect& rect, std::string_view status, i18n::Lang lang);

}  // namespace tarnwell::gui::components
