#include "tarnwell/gui/svg_raster_pack.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

namespace tarnwell::gui {

namespace {

constexpr std::string_view magic = "TWSVGRP1";
constexpr std::size_t header_size = 12;
constexpr std::size_t row_size = 28;  // u64 key, u32 svg_size, width, height, u64 offset

struct Row {
  std::uint64_t key;
  std::uint32_t svg_size, width, height;
  std::uint64_t offset;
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
             static_cast<std::uint32_t>(get(p + 16, 4)), get(p + 20, 8)};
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
                        static_cast<std::uint32_t>(r.image.height), 0},
                    &r.image});
  }
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first.order() < b.first.order(); });
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0 && rows[i - 1].first.order() == rows[i].first.order())
      return tw::fail(fmt::format("two rasters of one document at {}x{}", rows[i].first.width, rows[i].first.height));
    rows[i].first.offset = offset;
    offset += rows[i].second->rgba.size();
  }
  std::vector<unsigned char> out(magic.begin(), magic.end());
  put(out, rows.size(), 4);
  for (const auto& [row, image] : rows) {
    put(out, row.key, 8);
    put(out, row.svg_size, 4);
    put(out, row.width, 4);
    put(out, row.height, 4);
    put(out, row.offset, 8);
  }
  for (const auto& [row, image] : rows) out.insert(out.end(), image->rgba.begin(), image->rgba.end());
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
    const std::uint64_t n = std::uint64_t{r.width} * r.height * 4;
    if (r.offset > pack.pixels_.size() || n > pack.pixels_.size() - r.offset)
      return tw::fail(fmt::format("raster pack entry {} lies outside the pack", i));
    if (i > 0 && !(row_at(pack.index_, i - 1).order() < r.order()))
      return tw::fail(fmt::format("raster pack entry {} is out of order", i));
  }
  return pack;
}

tw::Result<Image> SvgRasterPack::find(std::span<const unsigned char> svg, int width, int height) const {
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096)
    return tw::fail(fmt::format("SVG size {}x{} is out of range", width, height));
  const Row want{svg_key(svg), static_cast<std::uint32_t>(svg.size()), static_cast<std::uint32_t>(width),
                 static_cast<std::uint32_t>(height), 0};
  std::size_t lo = 0, hi = count_;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (row_at(index_, mid).order() < want.order())
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == count_ || row_at(index_, lo).order() != want.order())
    return tw::fail(fmt::format("no raster of this SVG at {}x{} was made at build time", width, height));
  const Row r = row_at(index_, lo);
  const auto px = pixels_.subspan(r.offset, std::size_t{r.width} * r.height * 4);
  return Image{width, height, std::vector<std::uint8_t>(px.begin(), px.end())};
}

}  // namespace tarnwell::gui
