/*
 * Unpacks gzip data in chunks of 64 KiB, checking the size limit before each chunk is kept, and
 * hands back the text only if the whole input was used up and is UTF-8. A small owner class ties
 * the zlib state to the scope, so every early return frees it.
 */
#include "backend/gzip_text.h"

#include <zlib.h>

#include <array>

namespace tarnwell::backend {

namespace {

// A zlib stream set up for gzip only, ended whatever way the decoding leaves.
class Inflater {
 public:
  // Adding 16 to the window bits makes zlib accept the gzip wrapper only. The zeroed stream
  // selects zlib's default allocators.
  Inflater() { ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&z_);
  }
  // Not copyable: zlib's internal state belongs to this one stream object, and a copy would free
  // it twice.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  bool ok() const { return ok_; }
  z_stream& z() { return z_; }

 private:
  z_stream z_{};
  bool ok_ = false;
};

}  // namespace

std::optional<std::string> gunzip_text(std::string_view body, std::size_t limit) {
  if (body.empty()) return std::nullopt;
  Inflater inflater;
  if (!inflater.ok()) return std::nullopt;
  z_stream& z = inflater.z();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  std::size_t fed = 0;
  std::string out;
  std::array<char, 64 * 1024> chunk{};
  bool ended = false;
  while (true) {
    // zlib counts in 32-bit units: feed the body in pieces.
    if (z.avail_in == 0 && fed < body.size()) {
      // With 2.5 GiB of input the pieces are 1, 1 and 0.5 GiB.
      const std::size_t piece = std::min<std::size_t>(body.size() - fed, 1u << 30);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + fed));
      z.avail_in = static_cast<uInt>(piece);
      fed += piece;
    }
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = chunk.size() - z.avail_out;
    // Checked before the append, so the output never grows past the limit; at most one chunk is
    // unpacked beyond it.
    if (out.size() + produced > limit) return std::nullopt;
    out.append(chunk.data(), produced);
    if (rc == Z_STREAM_END) {
      if (z.avail_in == 0 && fed == body.size()) {
        ended = true;
        break;
      }
      // Another member follows.
      if (inflateReset(&z) != Z_OK) return std::nullopt;
      continue;
    }
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && fed == body.size()) break;  // truncated
    if (rc != Z_OK) return std::nullopt;
  }
  if (!ended || !is_utf8(out)) return std::nullopt;
  return out;
}

bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // E2 82 AC gives 0x02, then 0x82, then 0x20AC, which is above the 0x800 minimum and accepted.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace tarnwell::backend
