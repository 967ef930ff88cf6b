#include "tarnwell/gui/runtime/png.h"

#include <cerrno>

#include <fmt/format.h>
#include <stb_image.h>
#include <stb_image_write.h>

namespace tarnwell::gui::runtime {

void unpremultiply(std::span<std::uint8_t> rgba) {
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const unsigned a = rgba[i + 3];
    if (a == 0 || a == 255) continue;
    const float k = 255.0f / static_cast<float>(a);
    for (int c = 0; c < 3; ++c) {
      float v = static_cast<float>(rgba[i + static_cast<std::size_t>(c)]) * k + 0.5f;
      v = v < 0 ? 0 : v > 255 ? 255 : v;
      rgba[i + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(v);
    }
  }
}

tw::Status write_png(const std::string& path, const Image& img) {
  if (img.width <= 0 || img.height <= 0 ||
      img.rgba.size() != static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 4)
    return tw::fail(fmt::format("write {}: bad image size {}x{}", path, img.width, img.height));
  errno = 0;
  if (!stbi_write_png(path.c_str(), img.width, img.height, 4, img.rgba.data(), img.width * 4)) {
    if (errno != 0) return tw::fail(tw::Error::from_os(errno).context(fmt::format("write {}", path)));
    return tw::fail(fmt::format("write {}: PNG encoding failed", path));
  }
  return {};
}

tw::Result<Image> read_png(const std::string& path) {
  int w = 0, h = 0, n = 0;
  stbi_uc* data = stbi_load(path.c_str(), &w, &h, &n, 4);
  if (!data) return tw::fail(fmt::format("read {}: {}", path, stbi_failure_reason()));
  Image img{w, h, std::vector<std::uint8_t>(data, data + static_cast<std::ptrdiff_t>(w) * h * 4)};
  stbi_image_free(data);
  return img;
}

}  // namespace tarnwell::gui::runtime
