/*
 * Draws a rounded badge with a dot and an upper-case label for a ticket status, and measures the
 * size it needs. Measuring and drawing build the label with the same helper, so the width fits as
 * long as status, language and UI scale agree.
 */
#include "tarnwell/gui/components/ticket_status_badge.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "i18n/i18n.h"
#include "tarnwell/gui/styled_text.h"
#include "tarnwell/gui/theme.h"

namespace tarnwell::gui::components {

TicketStatusLook ticket_status_look(std::string_view status) {
  if (status == "closed") return {"support_status_closed", 21, 20};
  if (status == "answered") return {"support_status_answered", 6, 0};
  // Any other status, an empty one included, shows as open.
  return {"support_status_open", 24, 23};
}

namespace {

StyledText badge_label(std::string_view status, i18n::Lang lang, Color32 color) {
  const float size = 10.5f * ui_scale();
  return StyledText(std::string(i18n::tr(lang, ticket_status_look(status).label_key)), FontFamily::Jk800, size, color,
                    0.04f * size)
      .upper_case();
}

}  // namespace

ImVec2 ticket_status_badge_size(Region& region, std::string_view status, i18n::Lang lang) {
  const float s = ui_scale();
  const float w = badge_label(status, lang, Color32::white()).lay_out(region.ctx())->size().x;
  // 28 is the 19 in front of the text, where the dot sits, plus 9 behind it: a label 40 wide at
  // scale 1 needs 68 by 21.
  return {w + 28 * s, 21 * s};
}

void ticket_status_badge(Region& region, const Rect& rect, std::string_view status, i18n::Lang lang) {
  const float s = ui_scale();
  const Palette& p = palette();
  const TicketStatusLook look = ticket_status_look(status);
  const float radius = std::clamp(std::round(rect.height() / 2), 0.0f, 255.0f);
  region.painter().rect_filled(rect, radius, p[look.fill]);
  const float cy = rect.center().y;
  region.painter().circle_filled({rect.min.x + 11.5f * s, cy}, 2.5f * s, p[look.ink]);
  badge_label(status, lang, p[look.ink]).paint_at(region, rect.min.x + 19 * s, cy, HAnchor::Left, VAnchor::Center);
}

}  // namespace tarnwell::gui::components
