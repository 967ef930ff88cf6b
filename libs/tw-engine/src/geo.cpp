#include "tw_engine/geo.h"

#include <cstring>

namespace tw_engine {
namespace detail {
// Written at build time by geo1-gen from the legacy country database.
extern const unsigned char kGeo1Table[];
extern const std::size_t kGeo1TableSize;
}  // namespace detail

namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kRecordSize = 10;

// Reads past the end give 0, as a truncated table must never be read out of bounds.
std::uint32_t read_u32(const GeoTable& t, std::size_t at) {
  if (at > t.length || t.length - at < 4) return 0;
  const std::uint8_t* p = t.bytes + at;
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::size_t record_offset(std::uint32_t index) { return kHeaderSize + kRecordSize * std::size_t{index}; }

}  // namespace

GeoTable GeoTable::from_bytes(std::span<const std::uint8_t> bytes) {
  GeoTable t{bytes.data(), bytes.size(), 0};
  if (bytes.size() >= kHeaderSize && std::memcmp(bytes.data(), "GEO1", 4) == 0)
    t.count = read_u32(t, 4);
  return t;
}

std::optional<std::array<char, 2>> GeoTable::lookup(std::uint32_t address) const {
  if (count == 0) return std::nullopt;
  // Last record whose start <= address.
  std::int64_t lo = 0, hi = std::int64_t{count} - 1;
  while (lo <= hi) {
    std::int64_t mid = lo + (hi - lo) / 2;
    if (read_u32(*this, record_offset(static_cast<std::uint32_t>(mid))) <= address)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  if (lo == 0) return std::nullopt;
  std::size_t at = record_offset(static_cast<std::uint32_t>(lo - 1));
  if (read_u32(*this, at + 4) < address) return std::nullopt;
  std::size_t code_at = at + 8;
  if (code_at > length || length - code_at < 2) return std::nullopt;
  std::array<char, 2> code{static_cast<char>(bytes[code_at]), static_cast<char>(bytes[code_at + 1])};
  if (code[0] == 0 && code[1] == 0) return std::nullopt;
  return code;
}

const GeoTable& geo_table() {
  // The bytes stay in read-only data; only the header's count is read here.
  static const GeoTable GEO_TABLE = GeoTable::from_bytes(
      {reinterpret_cast<const std::uint8_t*>(detail::kGeo1Table), detail::kGeo1TableSize});
  return GEO_TABLE;
}

}  // namespace tw_engine
