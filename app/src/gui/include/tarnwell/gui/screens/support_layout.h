#pragma once
// Layout steps the devices and support pages share: framed bodies with inner margins,
// bodies narrowed to a width, and vertical gaps on the 1/32-point grid.
#include <functional>

#include "tarnwell/gui/region.h"
#include "tarnwell/gui/theme.h"

namespace tarnwell::gui::screens::layout {

using Step = std::function<void(Region&)>;

// n x scale, taken to the nearest 1/32 point.
float gap_points(float n);
void gap(Region& region, float n);

// Runs the step in a frame with the margins (already scaled) and no fill, at the
// region's full available width, and takes the framed height from the region. The
// frame does not clip: glows and shadows may spill into the margins.
void framed(Region& region, const Margin& margins, const Step& step);

// Runs the step in a region of the given width at the cursor and takes its height.
void with_width(Region& region, float width, const Step& step);

}  // namespace tarnwell::gui::screens::layout
