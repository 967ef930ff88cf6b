#pragma once
// PNG output of rendered frames.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tarnwell/gui/image.h"
#include "tw/result.h"

namespace tarnwell::gui::runtime {

using gui::Image;

// Premultiplied to straight alpha, in place: when a is neither 0 nor 255 each of R, G, B
// becomes x * (255 / a) + 0.5, kept within 0..255 and truncated; other pixels stay.
void unpremultiply(std::span<std::uint8_t> rgba);

// Writes straight-alpha 8-bit RGBA as PNG.
tw::Status write_png(const std::string& path, const Image& straight);
tw::Result<Image> read_png(const std::string& path);

}  // namespace tarnwell::gui::runtime
