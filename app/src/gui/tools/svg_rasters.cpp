// Build-time host tool: rasterises every icon and flag at every size the screens use with
// librsvg and writes the raster pack a build without librsvg embeds.
//
//   svg_rasters <output.pack>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tarnwell/gui/images.h"
#include "tarnwell/gui/svg_raster_pack.h"
#include "tarnwell/gui/widgets/svg_raster_sizes.h"

int main(int argc, char** argv) {
  using namespace tarnwell::gui;
  if (argc != 2) {
    std::fprintf(stderr, "usage: svg_rasters <output.pack>\n");
    return 2;
  }
  std::vector<SvgRaster> rasters;
  // Two names with one document (an icon drawn alike in both themes) share its rasters.
  std::set<std::tuple<std::uint64_t, std::size_t, int, int>> made;
  for (const auto& req : widgets::svg_raster_requests()) {
    if (!made.emplace(svg_key(req.svg), req.svg.size(), req.size.width, req.size.height).second) continue;
    auto img = rasterize_svg(req.svg, req.size.width, req.size.height);
    if (!img) {
      std::fprintf(stderr, "svg_rasters: %s at %dx%d: %s\n", req.name.c_str(), req.size.width, req.size.height,
                   img.error().report().c_str());
      return 1;
    }
    rasters.push_back({req.svg, std::move(*img)});
  }
  auto pack = encode_svg_raster_pack(rasters);
  if (!pack) {
    std::fprintf(stderr, "svg_rasters: %s\n", pack.error().report().c_str());
    return 1;
  }
  const std::string tmp = std::string(argv[1]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(pack->data()), static_cast<std::streamsize>(pack->size()));
    if (!out) {
      std::fprintf(stderr, "svg_rasters: cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[1]) != 0) {
    std::fprintf(stderr, "svg_rasters: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("svg_rasters: %zu rasters, %zu bytes\n", rasters.size(), pack->size());
  return 0;
}
