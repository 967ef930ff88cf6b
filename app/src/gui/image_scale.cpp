#include "tarnwell/gui/image_scale.h"

#include <algorithm>
#include <cmath>

namespace tarnwell::gui {

namespace {

struct Tap {
  int first = 0;
  std::vector<float> weights;  // for source pixels first, first+1, ...
};

// For each of `out` pixels along one axis, the source pixels it takes and their weights:
// when shrinking, the share of each source pixel in the output pixel's span (an area
// average); when growing, the two nearest source pixels by distance, the edge pixel
// standing for what lies beyond it.
std::vector<Tap> taps(int in, int out) {
  const double scale = static_cast<double>(in) / out;
  std::vector<Tap> result(static_cast<std::size_t>(out));
  for (int o = 0; o < out; ++o) {
    Tap& t = result[static_cast<std::size_t>(o)];
    if (scale > 1) {
      const double from = o * scale, to = (o + 1) * scale;
      t.first = static_cast<int>(std::floor(from));
      const int last = std::min(in - 1, static_cast<int>(std::ceil(to)) - 1);
      for (int i = t.first; i <= last; ++i) {
        const double covered = std::min<double>(i + 1, to) - std::max<double>(i, from);
        t.weights.push_back(static_cast<float>(std::max(0.0, covered) / scale));
      }
    } else {
      const double centre = (o + 0.5) * scale - 0.5;
      const int left = static_cast<int>(std::floor(centre));
      const double f = centre - left;
      const int a = std::clamp(left, 0, in - 1), b = std::clamp(left + 1, 0, in - 1);
      t.first = a;
      if (a == b) {
        t.weights = {1.0f};
      } else {
        t.weights = {static_cast<float>(1 - f), static_cast<float>(f)};
      }
    }
  }
  return result;
}

}  // namespace

Image scale_image(const Image& source, int width, int height) {
  width = std::max(1, width);
  height = std::max(1, height);
  if (source.width == width && source.height == height) return source;
  Image out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)};
  if (source.width <= 0 || source.height <= 0) return out;
  const auto across = taps(source.width, width), down = taps(source.height, height);
  // Rows first, into floats, then columns.
  std::vector<float> mid(static_cast<std::size_t>(source.height) * static_cast<std::size_t>(width) * 4);
  for (int y = 0; y < source.height; ++y)
    for (int x = 0; x < width; ++x) {
      const Tap& t = across[static_cast<std::size_t>(x)];
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const std::uint8_t* p = source.pixel(t.first + static_cast<int>(k), y);
        for (int c = 0; c < 4; ++c) acc[c] += t.weights[k] * p[c];
      }
      float* m = &mid[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4];
      std::copy(acc, acc + 4, m);
    }
  for (int y = 0; y < height; ++y) {
    const Tap& t = down[static_cast<std::size_t>(y)];
    for (int x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const float* m = &mid[(static_cast<std::size_t>(t.first + static_cast<int>(k)) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(x)) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += t.weights[k] * m[c];
      }
      std::uint8_t* p = out.rgba.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
      // Premultiplied: no colour may exceed its alpha after rounding.
      const float a = std::clamp(std::round(acc[3]), 0.0f, 255.0f);
      p[3] = static_cast<std::uint8_t>(a);
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::clamp(std::round(acc[c]), 0.0f, a));
    }
  }
  return out;
}

}  // namespace tarnwell::gui
