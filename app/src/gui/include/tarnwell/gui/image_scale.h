#pragma once
// Resampling a premultiplied image to another size, for a raster drawn ahead of time at a
// size near the one asked for.
#include "tarnwell/gui/image.h"

namespace tarnwell::gui {

// The image at width x height (both at least 1): a smaller image averages the source area
// each of its pixels covers, a larger one interpolates between the nearest pixels.
Image scale_image(const Image& source, int width, int height);

}  // namespace tarnwell::gui
