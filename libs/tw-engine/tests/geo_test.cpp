// The GEO1 country table: lookups on small synthetic tables and on the shipped one.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <iterator>
#include <thread>
#include <vector>

#include "geo1_writer.h"
#include "tw_engine/geo.h"

namespace tw_engine {
namespace {

using geo1_tool::CountryRange;

constexpr std::uint32_t ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return std::uint32_t{a} << 24 | std::uint32_t{b} << 16 | std::uint32_t{c} << 8 | d;
}

std::string code_or_none(const GeoTable& t, std::uint32_t a) {
  auto c = t.lookup(a);
  return c ? std::string(c->data(), 2) : "none";
}

// 10.0.0.0-10.0.0.255 RU, touching 10.0.1.0-10.0.1.255 CN, a gap, 10.0.3.0-10.0.3.9 with no
// country, 10.0.4.0-10.0.4.0 BY.
std::vector<std::uint8_t> small_table() {
  std::vector<CountryRange> rows = {
      {ip(10, 0, 0, 0), ip(10, 0, 0, 255), {'R', 'U'}},
      {ip(10, 0, 1, 0), ip(10, 0, 1, 255), {'C', 'N'}},
      {ip(10, 0, 3, 0), ip(10, 0, 3, 9), {0, 0}},
      {ip(10, 0, 4, 0), ip(10, 0, 4, 0), {'B', 'Y'}},
  };
  return geo1_tool::encode_geo1(rows).value();
}

TEST(GeoTable, LookupEdgesOnSyntheticTable) {
  std::vector<std::uint8_t> bytes = small_table();
  GeoTable t = GeoTable::from_bytes(bytes);
  ASSERT_EQ(t.count, 4u);
  ASSERT_EQ(t.length, 8u + 40u);
  struct Case {
    std::uint32_t address;
    const char* want;
  } cases[] = {
      {0, "none"},
      {ip(9, 255, 255, 255), "none"},    // below the first range
      {ip(10, 0, 0, 0), "RU"},           // first address of a range
      {ip(10, 0, 0, 255), "RU"},         // last address
      {ip(10, 0, 1, 0), "CN"},           // the next range starts right after
      {ip(10, 0, 1, 255), "CN"},
      {ip(10, 0, 2, 0), "none"},         // after the end, in a gap
      {ip(10, 0, 2, 200), "none"},
      {ip(10, 0, 3, 5), "none"},         // a range without a country
      {ip(10, 0, 3, 10), "none"},
      {ip(10, 0, 4, 0), "BY"},           // a one-address range
      {ip(10, 0, 4, 1), "none"},         // after the last range
      {0xFFFFFFFF, "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(code_or_none(t, c.address), c.want) << c.address;
}

TEST(GeoTable, EmptyAndSingleRecordTables) {
  std::vector<std::uint8_t> empty = geo1_tool::encode_geo1({}).value();
  EXPECT_EQ(code_or_none(GeoTable::from_bytes(empty), ip(1, 2, 3, 4)), "none");

  std::vector<CountryRange> one = {{0, 0xFFFFFFFF, {'V', 'N'}}};
  std::vector<std::uint8_t> all = geo1_tool::encode_geo1(one).value();
  GeoTable t = GeoTable::from_bytes(all);
  EXPECT_EQ(code_or_none(t, 0), "VN");
  EXPECT_EQ(code_or_none(t, 0xFFFFFFFF), "VN");
}

TEST(GeoTable, TruncatedTableIsReadWithinItsBytes) {
  std::vector<std::uint8_t> full = small_table();
  // Every cut of the table, held in a buffer of exactly that size so that a read past it
  // is caught by the address sanitizer.
  for (std::size_t cut = 0; cut <= full.size(); ++cut) {
    std::vector<std::uint8_t> part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    GeoTable t = GeoTable::from_bytes(part);
    for (std::uint32_t a : {0u, ip(10, 0, 0, 0), ip(10, 0, 0, 255), ip(10, 0, 1, 7), ip(10, 0, 4, 0),
                            ip(200, 0, 0, 0), 0xFFFFFFFFu}) {
      std::string got = code_or_none(t, a);
      // A record is only trusted when all ten of its bytes are present.
      std::string want = code_or_none(GeoTable::from_bytes(full), a);
      if (got != "none") {
        EXPECT_EQ(got, want) << "cut " << cut;
      }
    }
  }
  // The header claims four records; only the first is whole.
  std::vector<std::uint8_t> part(full.begin(), full.begin() + 8 + 10 + 5);
  GeoTable t = GeoTable::from_bytes(part);
  EXPECT_EQ(t.count, 4u);
  EXPECT_EQ(code_or_none(t, ip(10, 0, 0, 7)), "RU");
  EXPECT_EQ(code_or_none(t, ip(10, 0, 1, 7)), "none");
}

TEST(GeoTable, ShippedTableIsTheGeneratedFile) {
  std::ifstream in(TW_GEO1_BIN, std::ios::binary);
  ASSERT_TRUE(in) << TW_GEO1_BIN;
  std::vector<std::uint8_t> file(std::istreambuf_iterator<char>(in), {});
  const GeoTable& t = geo_table();
  ASSERT_EQ(t.length, file.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), t.bytes));
  EXPECT_EQ(t.length, 8 + 10 * std::size_t{t.count});
  EXPECT_GT(t.count, 1000u);
}

TEST(GeoTable, ShippedTableHoldsExactlyTenCountriesSortedWithoutOverlap) {
  const GeoTable& t = geo_table();
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(t.bytes), 4), "GEO1");
  auto u32 = [&](std::size_t at) {
    return std::uint32_t{t.bytes[at]} << 24 | std::uint32_t{t.bytes[at + 1]} << 16 |
           std::uint32_t{t.bytes[at + 2]} << 8 | t.bytes[at + 3];
  };
  std::set<std::string> seen;
  for (std::uint32_t i = 0; i < t.count; ++i) {
    std::size_t at = 8 + 10 * std::size_t{i};
    ASSERT_LE(u32(at), u32(at + 4)) << i;
    if (i > 0) {
      ASSERT_LT(u32(at - 10 + 4), u32(at)) << i;
    }
    seen.insert(std::string(reinterpret_cast<const char*>(t.bytes + at + 8), 2));
  }
  EXPECT_EQ(seen, (std::set<std::string>{"AE", "BY", "CN", "CU", "IR", "MM", "RU", "SA", "TM", "VN"}));
}

TEST(GeoTable, RealLookupsOnShippedTable) {
  const GeoTable& t = geo_table();
  struct Case {
    std::uint32_t address;
    const char* want;
  } cases[] = {
      {ip(77, 88, 8, 8), "RU"},        // a Russian public resolver
      {ip(114, 114, 114, 114), "CN"},  // a Chinese public resolver
      {ip(1, 0, 1, 0), "CN"},          // the lowest range of the table
      {ip(8, 8, 8, 8), "none"},        // a country the table does not hold
      {ip(1, 1, 1, 1), "none"},
      {ip(0, 0, 0, 0), "none"},
      {ip(127, 0, 0, 1), "none"},
      {ip(10, 1, 2, 3), "none"},
      {ip(255, 255, 255, 255), "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(code_or_none(t, c.address), c.want) << c.address;
}

TEST(GeoTable, ConcurrentFirstUseGivesOneInstance) {
  std::vector<const GeoTable*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &geo_table(); });
  for (auto& th : threads) th.join();
  for (const GeoTable* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_GT(seen[0]->count, 0u);
}

}  // namespace
}  // namespace tw_engine
