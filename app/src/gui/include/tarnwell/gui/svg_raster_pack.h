#pragma once
// Rasters of the GUI's SVG documents made ahead of time, for builds that have no SVG
// renderer: the host's librsvg draws every (document, size) the screens ask for and the
// pack carries the pixels, so the result is the same as rasterising at run time.
//
// Format (all integers little-endian):
//   "TWSVGRP1"                       8-byte magic
//   u32 count
//   count x { u64 key, u32 svg_size, u32 width, u32 height, u64 offset, u32 length }
//                                    sorted by (key, svg_size, width, height)
//   pixel data                       per entry, at its offset from the start of the pixel
//                                    data and length bytes long: the width*height pixels
//                                    (premultiplied RGBA, top row first) as runs: a byte
//                                    n < 128 and n+1 pixels, or a byte n >= 128 and one
//                                    pixel that stands n-127 times
// key is the 64-bit FNV-1a hash of the document's bytes.
#include <cstdint>
#include <span>
#include <vector>

#include "tarnwell/gui/image.h"
#include "tw/result.h"

namespace tarnwell::gui {

std::uint64_t svg_key(std::span<const unsigned char> svg);

struct SvgRaster {
  std::span<const unsigned char> svg;
  Image image;  // premultiplied RGBA at the size it was drawn
};

// The pack of the rasters; two entries of one document at one size are an error.
tw::Result<std::vector<unsigned char>> encode_svg_raster_pack(std::span<const SvgRaster> rasters);

// A view over pack bytes that outlive it.
class SvgRasterPack {
 public:
  static tw::Result<SvgRasterPack> parse(std::span<const unsigned char> bytes);

  // The raster of the document at the size, or an error naming the size when the pack
  // lacks it.
  tw::Result<Image> find(std::span<const unsigned char> svg, int width, int height) const;
  // The raster of the document at the size when the pack has it, else its raster nearest
  // in size scaled to the size; an error only for a document the pack does not hold.
  tw::Result<Image> find_or_scale(std::span<const unsigned char> svg, int width, int height) const;
  std::size_t size() const { return count_; }

 private:
  tw::Result<Image> decode(std::size_t row) const;

  std::span<const unsigned char> index_, pixels_;
  std::size_t count_ = 0;
};

}  // namespace tarnwell::gui
