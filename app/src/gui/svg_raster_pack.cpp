#include "tarnwell/gui/svg_raster_pack.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

#include "tarnwell/gui/image_scale.h"

namespace tarnwell::gui {

namespace {

constexpr std::string_view magic = "TWSVGRP1";
constexpr std::size_t header_size = 12;
constexpr std::size_t row_size = 32;  // u64 key, u32 svg_size, width, height, u64 offset, u32 length

struct Row {
  std::uint64_t key;
  std::uint32_t svg_size, width, height;
  std::uint64_t offset;
  std::uint32_t length;
  auto order() const { return std::tie(key, svg_size, width, height); }
};

std::uint64_t get(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void put(std::vector<unsigned char>& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

Row row_at(std::span<const unsigned char> index, std::size_t i) {
  const unsigned char* p = index.data() + i * row_size;
  return Row{get(p, 8), static_cast<std::uint32_t>(get(p + 8, 4)), static_cast<std::uint32_t>(get(p + 12, 4)),
             static_cast<std::uint32_t>(get(p + 16, 4)), get(p + 20, 8), static_cast<std::uint32_t>(get(p + 28, 4))};
}

// Icons are mostly clear and flags mostly flat, so runs of one pixel shrink the pack
// several times: a byte n < 128 is followed by n+1 literal pixels, n >= 128 by one pixel
// repeated n-127 times.
void encode_runs(std::vector<unsigned char>& out, const std::vector<std::uint8_t>& rgba) {
  const std::size_t count = rgba.size() / 4;
  auto same = [&](std::size_t a, std::size_t b) { return std::memcmp(&rgba[a * 4], &rgba[b * 4], 4) == 0; };
  std::size_t i = 0;
  while (i < count) {
    std::size_t run = 1;
    while (i + run < count && run < 128 && same(i, i + run)) ++run;
    if (run >= 2) {
      out.push_back(static_cast<unsigned char>(127 + run));
      out.insert(out.end(), &rgba[i * 4], &rgba[i * 4] + 4);
      i += run;
      continue;
    }
    std::size_t lit = 1;
    while (i + lit < count && lit < 128 && !(i + lit + 1 < count && same(i + lit, i + lit + 1))) ++lit;
    out.push_back(static_cast<unsigned char>(lit - 1));
    out.insert(out.end(), &rgba[i * 4], &rgba[i * 4] + lit * 4);
    i += lit;
  }
}

bool decode_runs(std::span<const unsigned char> in, std::vector<std::uint8_t>& rgba) {
  std::size_t at = 0, px = 0;
  const std::size_t count = rgba.size() / 4;
  while (px < count) {
    if (at >= in.size()) return false;
    const unsigned n = in[at++];
    if (n >= 128) {
      const std::size_t run = n - 127;
      if (in.size() - at < 4 || count - px < run) return false;
      for (std::size_t k = 0; k < run; ++k) std::memcpy(&rgba[(px + k) * 4], &in[at], 4);
      at += 4;
      px += run;
    } else {
      const std::size_t lit = n + 1;
      if ((in.size() - at) / 4 < lit || count - px < lit) return false;
      std::memcpy(&rgba[px * 4], &in[at], lit * 4);
      at += lit * 4;
      px += lit;
    }
  }
  return at == in.size();
}

}  // namespace

std::uint64_t svg_key(std::span<const unsigned char> svg) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : svg) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

tw::Result<std::vector<unsigned char>> encode_svg_raster_pack(std::span<const SvgRaster> rasters) {
  std::vector<std::pair<Row, const Image*>> rows;
  for (const auto& r : rasters) {
    if (r.image.width <= 0 || r.image.height <= 0 ||
        r.image.rgba.size() != static_cast<std::size_t>(r.image.width) * static_cast<std::size_t>(r.image.height) * 4)
      return tw::fail(fmt::format("raster of {}x{} has {} bytes", r.image.width, r.image.height, r.image.rgba.size()));
    rows.push_back({Row{svg_key(r.svg), static_cast<std::uint32_t>(r.svg.size()), static_cast<std::uint32_t>(r.image.width),
                        static_cast<std::uint32_t>(r.image.height), 0, 0},
                    &r.image});
  }
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first.order() < b.first.order(); });
  std::vector<unsigned char> data;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0 && rows[i - 1].first.order() == rows[i].first.order())
      return tw::fail(fmt::format("two rasters of one document at {}x{}", rows[i].first.width, rows[i].first.height));
    rows[i].first.offset = data.size();
    encode_runs(data, rows[i].second->rgba);
    rows[i].first.length = static_cast<std::uint32_t>(data.size() - rows[i].first.offset);
  }
  std::vector<unsigned char> out(magic.begin(), magic.end());
  put(out, rows.size(), 4);
  for (const auto& [row, image] : rows) {
    put(out, row.key, 8);
    put(out, row.svg_size, 4);
    put(out, row.width, 4);
    put(out, row.height, 4);
    put(out, row.offset, 8);
    put(out, row.length, 4);
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

tw::Result<SvgRasterPack> SvgRasterPack::parse(std::span<const unsigned char> bytes) {
  if (bytes.size() < header_size || std::memcmp(bytes.data(), magic.data(), magic.size()) != 0)
    return tw::fail("raster pack has no header");
  const std::size_t count = get(bytes.data() + 8, 4);
  if ((bytes.size() - header_size) / row_size < count) return tw::fail("raster pack index is cut short");
  SvgRasterPack pack;
  pack.count_ = count;
  pack.index_ = bytes.subspan(header_size, count * row_size);
  pack.pixels_ = bytes.subspan(header_size + count * row_size);
  for (std::size_t i = 0; i < count; ++i) {
    const Row r = row_at(pack.index_, i);
    if (r.offset > pack.pixels_.size() || r.length > pack.pixels_.size() - r.offset || r.width == 0 || r.height == 0 ||
        r.width > 4096 || r.height > 4096)
      return tw::fail(fmt::format("raster pack entry {} lies outside the pack", i));
    if (i > 0 && !(row_at(pack.index_, i - 1).order() < r.order()))
      return tw::fail(fmt::format("raster pack entry {} is out of order", i));
  }
  return pack;
}

namespace {

// The first row not ordered before `want`.
std::size_t lower_bound(std::span<const unsigned char> index, std::size_t count, const Row& want) {
  std::size_t lo = 0, hi = count;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (row_at(index, mid).order() < want.order())
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

bool size_in_range(int width, int height) { return width > 0 && height > 0 && width <= 4096 && height <= 4096; }

}  // namespace

tw::Result<Image> SvgRasterPack::decode(std::size_t i) const {
  const Row r = row_at(index_, i);
  const int width = static_cast<int>(r.width), height = static_cast<int>(r.height);
  Image img{width, height, std::vector<std::uint8_t>(std::size_t{r.width} * r.height * 4)};
  if (!decode_runs(pixels_.subspan(r.offset, r.length), img.rgba))
    return tw::fail(fmt::format("the raster at {}x{} in the pack is damaged", width, height));
  return img;
}

tw::Result<Image> SvgRasterPack::find(std::span<const unsigned char> svg, int width, int height) const {
  if (!size_in_range(width, height)) return tw::fail(fmt::format("SVG size {}x{} is out of range", width, height));
  const Row want{svg_key(svg), static_cast<std::uint32_t>(svg.size()), static_cast<std::uint32_t>(width),
                 static_cast<std::uint32_t>(height), 0};
  const std::size_t at = lower_bound(index_, count_, want);
  if (at == count_ || row_at(index_, at).order() != want.order())
    return tw::fail(fmt::format("no raster of this SVG at {}x{} was made at build time", width, height));
  return decode(at);
}

tw::Result<Image> SvgRasterPack::find_or_scale(std::span<const unsigned char> svg, int width, int height) const {
  if (!size_in_range(width, height)) return tw::fail(fmt::format("SVG size {}x{} is out of range", width, height));
  const Row first{svg_key(svg), static_cast<std::uint32_t>(svg.size()), 0, 0, 0};
  // The document's rows lie together, ordered by size; the nearest in size is scaled
  // (the larger of two as near: shrinking keeps edges sharper than growing).
  std::size_t best = count_;
  long best_distance = 0;
  for (std::size_t i = lower_bound(index_, count_, first); i < count_; ++i) {
    const Row r = row_at(index_, i);
    if (r.key != first.key || r.svg_size != first.svg_size) break;
    const long distance = std::labs(static_cast<long>(r.width) - width) + std::labs(static_cast<long>(r.height) - height);
    if (best == count_ || distance < best_distance ||
        (distance == best_distance && r.width >= row_at(index_, best).width)) {
      best = i;
      best_distance = distance;
    }
  }
  if (best == count_) return tw::fail(fmt::format("no raster of this SVG was made at build time (asked at {}x{})", width, height));
  auto image = decode(best);
  if (!image || best_distance == 0) return image;
  return scale_image(*image, width, height);
}

}  // namespace tarnwell::gui
