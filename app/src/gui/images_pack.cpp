// SVG rasters from the pack the host's librsvg made at build time for every size the
// screens use, embedded in the executable. A build without librsvg takes them as its
// rasterize_svg (the nearest one scaled for a size the screens were not expected to ask
// for); the Linux build links this into its tests to check the pack.
#include "tarnwell/gui/images.h"
#include "tarnwell/gui/svg_raster_pack.h"

namespace tarnwell::gui {

namespace embedded {
extern const std::span<const unsigned char> svg_raster_pack;
}  // namespace embedded

namespace {

const tw::Result<SvgRasterPack>& embedded_pack() {
  static const tw::Result<SvgRasterPack> pack = SvgRasterPack::parse(embedded::svg_raster_pack);
  return pack;
}

}  // namespace

tw::Result<Image> packed_svg_raster(std::span<const unsigned char> svg, int width, int height) {
  const auto& pack = embedded_pack();
  if (!pack) return tw::fail(tw::Error(pack.error()).context("read the embedded SVG rasters"));
  return pack->find(svg, width, height);
}

tw::Result<Image> packed_or_scaled_svg_raster(std::span<const unsigned char> svg, int width, int height) {
  const auto& pack = embedded_pack();
  if (!pack) return tw::fail(tw::Error(pack.error()).context("read the embedded SVG rasters"));
  return pack->find_or_scale(svg, width, height);
}

#ifdef TW_SVG_RASTER_PACK
tw::Result<Image> rasterize_svg(std::span<const unsigned char> svg, int width, int height) {
  return packed_or_scaled_svg_raster(svg, width, height);
}
#endif

}  // namespace tarnwell::gui
