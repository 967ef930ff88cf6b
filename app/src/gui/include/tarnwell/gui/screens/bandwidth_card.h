#pragma once
// The home screen's traffic card: download and upload speed with a level meter each, and
// the traffic of today, this month and in total. It only paints into the given rectangle.
#include <cstdint>

#include "i18n/lang.h"
#include "tarnwell/gui/app.h"
#include "tarnwell/gui/region.h"

namespace tarnwell::gui::screens::home {

// The content's natural height at the current UI scale; taller rectangles centre it.
float bandwidth_card_height();

void bandwidth_card(const Region& region, const Rect& rect, bool connected, std::uint64_t download_rate,
                    std::uint64_t upload_rate, const UsageShown& usage, i18n::Lang lang);

}  // namespace tarnwell::gui::screens::home
