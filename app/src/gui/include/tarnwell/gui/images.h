#pragma once
// Raster images for the painter: SVG (librsvg) and PNG bytes rasterised at a pixel size,
// held as textures that the renderer's allocator makes.
#include <span>

#include <imgui.h>

#include "tarnwell/gui/image.h"
#include "tw/result.h"

namespace tarnwell::gui {

// Both give premultiplied RGBA at the asked size (SVG scaled to fit, centred) or the
// file's own size (PNG).
tw::Result<Image> rasterize_svg(std::span<const unsigned char> svg, int width, int height);
tw::Result<Image> decode_png(std::span<const unsigned char> bytes);
// The raster of the pack embedded at build time (images_pack.cpp, where it is linked); an
// (svg, size) the pack lacks is an error.
tw::Result<Image> packed_svg_raster(std::span<const unsigned char> svg, int width, int height);
// The same, but a size the pack lacks is the document's nearest raster scaled to it, so a
// window at an unforeseen density still shows its pictures. With TW_SVG_RASTER_PACK it is
// rasterize_svg.
tw::Result<Image> packed_or_scaled_svg_raster(std::span<const unsigned char> svg, int width, int height);

struct TextureHandle {
  ImTextureID id = nullptr;
  int width = 0, height = 0;  // pixels
};

// Made by the renderer; called on the GUI thread while its graphics context is current.
class TextureAllocator {
 public:
  virtual ~TextureAllocator() = default;
  // From premultiplied RGBA; the texture holds straight alpha, as ImGui's blending wants.
  virtual TextureHandle create(const Image& premultiplied) = 0;
  virtual void destroy(ImTextureID id) = 0;
};

}  // namespace tarnwell::gui
