#pragma once
#include <cstdint>
#include <vector>

namespace tarnwell::gui {

// 8-bit RGBA pixels, top row first. Frames read back from the renderer are premultiplied.
struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;

  const std::uint8_t* pixel(int x, int y) const {
    return rgba.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
  }
};

}  // namespace tarnwell::gui
