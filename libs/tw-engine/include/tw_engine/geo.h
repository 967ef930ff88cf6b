#pragma once
// The country address table: IPv4 ranges with two-letter country codes in the GEO1
// layout ("GEO1", big-endian u32 count, then 10-byte records {start, end, country}),
// sorted by start and non-overlapping. The shipped table is embedded read-only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tw_engine {

struct GeoTable {
  const std::uint8_t* bytes = nullptr;
  std::size_t length = 0;
  std::uint32_t count = 0;

  // A view of GEO1 bytes; the count is the header's even when the bytes are cut short,
  // so every record read stays bounds-checked against the length.
  static GeoTable from_bytes(std::span<const std::uint8_t> bytes);

  // The country of the range holding `address` (host order), or none.
  std::optional<std::array<char, 2>> lookup(std::uint32_t address) const;
};

// The process-wide table built into the executable, set up on first use.
const GeoTable& geo_table();

}  // namespace tw_engine
