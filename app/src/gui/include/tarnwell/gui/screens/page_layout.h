#pragma once
// Layout steps the secondary pages share: vertical gaps on the 1/32-point grid, the page
// frame with its inner margins, and bodies narrowed to a width.
#include <functional>

#include "tarnwell/gui/region.h"
#include "tarnwell/gui/theme.h"

namespace tarnwell::gui::screens::layout {

using Step = std::function<void(Region&)>;

// n x scale, taken to the nearest 1/32 point.
float gap_points(float n);
// A vertical gap of gap_points(n).
void gap(Region& region, float n);

// The page frame: the top margin, then the step in a column of the given width that starts
// after the left margin, then the bottom margin; the region grows by the whole framed
// height. The column clips as the region does, so glows and shadows may spill into the
// margins.
void framed(Region& region, const Margin& margins, float column_width, const Step& step);
// The same with the column as wide as the region's available width less the side margins.
void framed(Region& region, const Margin& margins, const Step& step);

// Runs the step in a region of the given width that starts at the cursor and grows with
// what it allocates (clipped as the region is), then takes the height it used.
void with_width(Region& region, float width, const Step& step);

}  // namespace tarnwell::gui::screens::layout
