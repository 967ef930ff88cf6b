#pragma once
// Every pixel size at which the GUI rasterises its SVG documents: the icons and flags the
// screens draw, at the UI scales the frame uses and the display densities it meets. A build without an SVG renderer carries
// rasters made ahead of time at exactly these sizes.
#include <span>
#include <string>
#include <vector>

namespace tarnwell::gui::widgets {

struct PixelSize {
  int width = 0, height = 0;
  friend auto operator<=>(const PixelSize&, const PixelSize&) = default;
};

// The UI scales the frame draws at (wide and compact), and the display densities (pixels
// per point: 100 % to 200 % in steps of a quarter) of the windows the rasters serve.
std::span<const float> raster_ui_scales();
std::span<const float> raster_pixels_per_point();

// Sorted pixel sizes of icons (any icon name, both brand variants) and of flags (any code).
std::span<const PixelSize> icon_raster_sizes();
std::span<const PixelSize> flag_raster_sizes();

// One document at one size: everything the table asks to be rasterised.
struct SvgRasterRequest {
  std::string name;  // "icon:zap", "icon:brand-dark", "flag:ru"
  std::span<const unsigned char> svg;
  PixelSize size;
};
std::vector<SvgRasterRequest> svg_raster_requests();

}  // namespace tarnwell::gui::widgets
