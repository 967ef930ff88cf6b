/*
 * Turns premultiplied pixels into straight alpha and moves RGBA images between memory and PNG
 * files. write_png encodes the whole image into a buffer through append_bytes and only then opens
 * the file, so a bad size or a failed encoding leaves an existing file as it was. Neither
 * direction converts alpha: PNG holds straight alpha, so a caller with premultiplied pixels runs
 * unpremultiply before writing.
 */
#include "tarnwell/gui/runtime/png.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include <fmt/format.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include "tw/utf8_path.h"

namespace tarnwell::gui::runtime {
namespace {

std::FILE* open_for_writing(const std::string& path) {
#if defined(_WIN32)
  // The path is UTF-8; the narrow fopen would read it in the ANSI code page.
  return ::_wfopen(tw::path_from_utf8(path).c_str(), L"wb");
#else
  return std::fopen(path.c_str(), "wb");
#endif
}

void append_bytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<unsigned char>*>(context);
  const auto* bytes = static_cast<const unsigned char*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

void unpremultiply(std::span<std::uint8_t> rgba) {
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const unsigned a = rgba[i + 3];
    if (a == 0 || a == 255) continue;
    // With alpha 128, k is about 1.992: a channel of 64 gives 127.5, plus 0.5 for rounding, so
    // 128. A channel of 200, above its alpha, would give about 399 and is clamped to 255.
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
  std::vector<unsigned char> encoded;
  if (!stbi_write_png_to_func(&append_bytes, &encoded, img.width, img.height, 4, img.rgba.data(), img.width * 4)) {
    return tw::fail(fmt::format("write {}: PNG encoding failed", path));
  }
  errno = 0;
  std::FILE* file = open_for_writing(path);
  if (file == nullptr) return tw::fail(tw::Error::from_os(errno).context(fmt::format("write {}", path)));
  const bool written = std::fwrite(encoded.data(), 1, encoded.size(), file) == encoded.size();
  // Saved at once, because fclose may overwrite errno.
  const int write_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    // A failed write counts before a failed close. EIO stands in when errno was left at 0, so the
    // error does not carry a success code.
    const int code = !written ? write_errno : errno;
    return tw::fail(tw::Error::from_os(code != 0 ? code : EIO).context(fmt::format("write {}", path)));
  }
  return {};
}

tw::Result<Image> read_png(const std::string& path) {
  int w = 0, h = 0, n = 0;
  stbi_uc* data = stbi_load(path.c_str(), &w, &h, &n, 4);
  if (!data) return tw::fail(fmt::format("read {}: {}", path, stbi_failure_reason()));
  // The buffer has four channels whatever n says, as four were asked for. Widening w first keeps
  // the product from overflowing an int.
  Image img{w, h, std::vector<std::uint8_t>(data, data + static_cast<std::ptrdiff_t>(w) * h * 4)};
  stbi_image_free(data);
  return img;
}

}  // namespace tarnwell::gui::runtime
