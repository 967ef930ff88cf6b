/*
 * Turns SVG and PNG bytes into RGBA images with premultiplied alpha. rasterize_svg draws the
 * document with librsvg into a Cairo surface of the asked size and reorders its pixels; decode_png
 * lets stb_image decode and then multiplies the colours by alpha. Failures come back as an error
 * text.
 */
#include "tarnwell/gui/images.h"

#ifndef TW_SVG_RASTER_PACK
#include <cairo.h>
#include <librsvg/rsvg.h>
#endif
#include <stb_image.h>

#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace tarnwell::gui {

// A build without librsvg takes its SVG rasters from the pack made at build time
// (images_pack.cpp).
#ifndef TW_SVG_RASTER_PACK
tw::Result<Image> rasterize_svg(std::span<const unsigned char> svg, int width, int height) {
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096)
    return tw::fail(fmt::format("SVG size {}x{} is out of range", width, height));
  GError* err = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(svg.data(), svg.size(), &err);
  if (!handle) {
    // Copied before g_error_free releases the message.
    std::string msg = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return tw::fail(fmt::format("SVG is not readable: {}", msg));
  }
  std::unique_ptr<RsvgHandle, void (*)(RsvgHandle*)> h(handle, [](RsvgHandle* p) { g_object_unref(p); });
  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), cairo_surface_destroy);
  std::unique_ptr<cairo_t, void (*)(cairo_t*)> cr(cairo_create(surface.get()), cairo_destroy);
  const RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
  if (!rsvg_handle_render_document(h.get(), cr.get(), &viewport, &err)) {
    std::string msg = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return tw::fail(fmt::format("SVG could not be drawn: {}", msg));
  }
  // Cairo may still hold back drawing; the flush completes it before the pixels are read directly.
  cairo_surface_flush(surface.get());
  // Cairo's ARGB32 is premultiplied, one native-endian 32-bit word per pixel.
  Image img{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint32_t px;
      // Rows are stride bytes apart, which can be more than width * 4. memcpy reads the word
      // without assuming alignment, and the shifts below work on its value, so they hold for
      // either byte order.
      std::memcpy(&px, data + static_cast<std::ptrdiff_t>(y) * stride + x * 4, 4);
      std::uint8_t* out = img.rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      out[0] = static_cast<std::uint8_t>(px >> 16);
      out[1] = static_cast<std::uint8_t>(px >> 8);
      out[2] = static_cast<std::uint8_t>(px);
      out[3] = static_cast<std::uint8_t>(px >> 24);
    }
  }
  return img;
}
#endif

tw::Result<Image> decode_png(std::span<const unsigned char> bytes) {
  int w = 0, h = 0, n = 0;
  // The last argument makes stb_image deliver four channels whatever the file has, so the buffer
  // holds w * h * 4 bytes.
  stbi_uc* data = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 4);
  if (!data) return tw::fail(fmt::format("PNG is not readable: {}", stbi_failure_reason()));
  Image img{w, h, std::vector<std::uint8_t>(data, data + static_cast<std::ptrdiff_t>(w) * h * 4)};
  stbi_image_free(data);
  // Files hold straight alpha; the GUI's images are premultiplied like its colours.
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
    // Integer rounding of colour * alpha / 255 to the nearest: 200 at alpha 128 gives 51455 / 510
    // = 100, alpha 255 leaves the colour as it is and alpha 0 makes it 0.
    const unsigned a = img.rgba[i + 3];
    for (int c = 0; c < 3; ++c)
      img.rgba[i + static_cast<std::size_t>(c)] =
          static_cast<std::uint8_t>((img.rgba[i + static_cast<std::size_t>(c)] * a * 2 + 255) / 510);
  }
  return img;
}

}  // namespace tarnwell::gui
