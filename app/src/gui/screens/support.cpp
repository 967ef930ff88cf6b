/*
 * Gives the support bodies and their footers scaled margins so that each can be shown as a page
 * region of its own. The bodies receive the width measured before those margins.
 */
#include "tarnwell/gui/screens/support.h"

#include "tarnwell/gui/screens/page_layout.h"
#include "tarnwell/gui/screens/support_body.h"

namespace tarnwell::gui::screens::support {

namespace {

// Frames a body or footer that takes the page's width before the margins.
template <class Body>
void framed_page(App& app, Region& region, const Margin& margins, Body body) {
  // Measured outside the frame because bodies such as new_ticket take off the side margins
  // themselves.
  const ShowContext context{region.available_width(), app.ui_language, &palette(), &app};
  layout::framed(region, margins, [&](Region& inner) { body(context, inner); });
}

}  // namespace

void page(App& app, Region& region) { framed_page(app, region, scaled_margin(20, 20, 16, 24), show); }

void footer_page(App& app, Region& region) {
  framed_page(app, region, scaled_margin(20, 20, 14, 14), new_request_bar);
}

void new_ticket_page(App& app, Region& region) { framed_page(app, region, scaled_margin(20, 20, 16, 24), new_ticket); }

void new_ticket_footer_page(App& app, Region& region) {
  framed_page(app, region, scaled_margin(20, 20, 14, 14), submit_bar);
}

void reply_page(App& app, Region& region) {
  const auto* detail = app.ticket_detail.value();
  // Without a loaded ticket, or with a closed one, nothing is drawn and no space is taken.
  if (!detail || detail->ticket.status == "closed") return;
  // A copy keeps the slug valid even if ticket_detail changes while the bar is drawn.
  const std::string slug = detail->ticket.slug;
  const float width = region.available_width();
  layout::framed(region, scaled_margin(16, 16, 12, 12),
                 [&](Region& inner) { reply_bar(app, width, app.ui_language, palette(), slug, inner); });
}

}  // namespace tarnwell::gui::screens::support
