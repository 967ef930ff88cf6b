#pragma once
// The type specimen: every text family at every size the screens use, Latin and Cyrillic,
// truncation, wrapped lines in three alignments, letter spacing, the mono price with its
// thin spaces, anchored labels and the painter's shapes, over the given palette.
#include "tarnwell/gui/context.h"
#include "tarnwell/gui/theme.h"

namespace tarnwell::gui::specimen {

inline constexpr float width = 720;
inline constexpr float height = 1120;

void draw(Context& ctx, const Palette& palette);

}  // namespace tarnwell::gui::specimen
