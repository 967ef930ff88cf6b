// GeoTable on arbitrary bytes: lookups never read outside them, whatever the header's
// count says, and on a well-formed table (whole records, sorted, not overlapping) every
// lookup agrees with a plain scan of the records.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "tw_engine/geo.h"

namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

struct Range {
  std::uint32_t start, end;
  std::array<char, 2> code;
};

// The records when the table is well formed, else nullopt.
std::optional<std::vector<Range>> well_formed(const tw_engine::GeoTable& t) {
  if (t.length < 8 || t.count > (t.length - 8) / 10) return std::nullopt;
  std::vector<Range> out;
  for (std::uint32_t i = 0; i < t.count; ++i) {
    const std::uint8_t* r = t.bytes + 8 + std::size_t{i} * 10;
    Range range{be32(r), be32(r + 4), {static_cast<char>(r[8]), static_cast<char>(r[9])}};
    if (range.start > range.end) return std::nullopt;
    if (!out.empty() && out.back().end >= range.start) return std::nullopt;
    out.push_back(range);
  }
  return out;
}

std::optional<std::array<char, 2>> scan(const std::vector<Range>& ranges, std::uint32_t address) {
  for (const auto& r : ranges)
    if (r.start <= address && address <= r.end) {
      if (r.code[0] == 0 && r.code[1] == 0) return std::nullopt;
      return r.code;
    }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto table = tw_engine::GeoTable::from_bytes({data, size});
  std::vector<std::uint32_t> probes = {0, 1, 0x7F000001, 0xFFFFFFFF};
  for (std::size_t at = 8; at + 8 <= size && probes.size() < 64; at += 10) {
    for (std::uint32_t edge : {be32(data + at), be32(data + at + 4)}) {
      probes.push_back(edge);
      probes.push_back(edge - 1);
      probes.push_back(edge + 1);
    }
  }
  const auto ranges = well_formed(table);
  for (std::uint32_t address : probes) {
    const auto found = table.lookup(address);
    if (ranges && found != scan(*ranges, address)) std::abort();
  }
  return 0;
}
