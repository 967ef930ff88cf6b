#pragma once
// The building blocks of the route screen: the body with its two option cards and the footer.
#include <optional>

#include "tarnwell/gui/app.h"
#include "tarnwell/gui/region.h"

namespace tarnwell::gui::screens::route {

// Where an option card and, in the split card, the home-country row were drawn.
struct CardRects {
  Rect card;
  std::optional<Rect> home_row;
};

struct BodyRects {
  CardRects split, all;
};

// The body at the page width: texts, then the split and the all-traffic cards.
BodyRects show(App& app, Region& region, float page_width);
// One option card (split routing when split is true) at width W, with its clicks.
CardRects option_card(App& app, Region& region, float width, bool split);
// The Continue button, at the page width.
void footer(App& app, Region& region, float page_width);

}  // namespace tarnwell::gui::screens::route
