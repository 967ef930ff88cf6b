#pragma once
// The home-country dialog's drawing: the backdrop and the card (a centred card, or a bottom
// sheet in the compact layout) with its title, search field and country rows. The frame
// calls home_country_modal (picker.h), which owns opening, closing and the choice.
#include <optional>
#include <string>
#include <string_view>

#include "i18n/lang.h"
#include "tarnwell/gui/context.h"
#include "tarnwell/gui/region.h"
#include "tarnwell/gui/screens/picker_rows.h"
#include "tarnwell/gui/theme.h"

namespace tarnwell::gui {

// What the dialog's drawing reads and fills for one frame.
struct PickerState {
  Rect window;
  const Palette* palette = nullptr;
  bool close = false;  // Escape this frame, or a click on the backdrop
  bool compact = false;
  i18n::Lang lang = i18n::Lang::En;
  std::string search;                 // edited in place
  std::string home;                   // the effective home country
  std::optional<std::string> locale;  // the system locale's country
  std::optional<std::string> result;  // the code chosen this frame
};

// The card's rectangle in a window at the UI scale s.
Rect picker_card_rect(const Rect& window, bool compact, float s);

// The dialog in a layer of its own above the screens.
void country_picker(Context& ctx, PickerState& state);

// One country row at the region's cursor, 12 x scale in from its left; a click stores the
// code in the result slot.
void country_picker_row(const PickerRow& row, float row_width, std::string_view home,
                        const std::optional<std::string>& locale, const Palette& palette, i18n::Lang lang,
                        std::optional<std::string>& result, Region& region);

}  // namespace tarnwell::gui
