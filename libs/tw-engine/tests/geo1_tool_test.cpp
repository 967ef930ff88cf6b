// The table generator: the legacy database reader and the GEO1 encoder's refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include <unistd.h>

#include "geo1_writer.h"
#include "legacy_country_dat.h"

namespace tw_engine::geo1_tool {
namespace {

constexpr std::uint32_t ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return std::uint32_t{a} << 24 | std::uint32_t{b} << 16 | std::uint32_t{c} << 8 | d;
}

constexpr std::uint32_t kCountryBegin = 16776960;

std::uint32_t index_of(std::string_view code) {
  for (std::uint32_t i = 0; i < 256; ++i)
    if (country_code_of_index(i) == code) return i;
  ADD_FAILURE() << code;
  return 0;
}

// A legacy country database built from (prefix, length, country) entries, in the
// format's own layout: six bytes per node, two little-endian 3-byte records.
class DatBuilder {
 public:
  DatBuilder() { nodes_.push_back({kCountryBegin, kCountryBegin}); }

  DatBuilder& add(std::uint32_t prefix, int length, std::string_view code) {
    std::uint32_t node = 0;
    for (int depth = 31; depth > 32 - length; --depth) {
      std::uint32_t side = prefix >> depth & 1;
      std::uint32_t next = nodes_[node][side];
      if (next >= kCountryBegin) {
        next = static_cast<std::uint32_t>(nodes_.size());
        std::uint32_t inherited = nodes_[node][side];
        nodes_.push_back({inherited, inherited});
        nodes_[node][side] = next;
      }
      node = next;
    }
    nodes_[node][prefix >> (32 - length) & 1] = kCountryBegin + index_of(code);
    return *this;
  }

  std::vector<std::uint8_t> bytes(std::uint8_t edition = 1) const {
    std::vector<std::uint8_t> out;
    for (const auto& n : nodes_)
      for (std::uint32_t v : n) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v >> 16));
      }
    out.insert(out.end(), {0, 0, 0, 0xFF, 0xFF, 0xFF, edition});
    return out;
  }

 private:
  std::vector<std::array<std::uint32_t, 2>> nodes_;
};

std::string text(const CountryRange& r) {
  auto a = [](std::uint32_t v) {
    return std::to_string(v >> 24) + "." + std::to_string(v >> 16 & 255) + "." +
           std::to_string(v >> 8 & 255) + "." + std::to_string(v & 255);
  };
  return a(r.start) + "-" + a(r.end) + " " + std::string(r.code, 2);
}

TEST(Geo1Tool, ReadsTrieIntoMergedRangesInOrder) {
  std::vector<std::uint8_t> dat = DatBuilder()
                                      .add(ip(10, 0, 0, 0), 24, "RU")
                                      .add(ip(10, 0, 1, 0), 24, "RU")  // touches: merged
                                      .add(ip(10, 0, 2, 0), 23, "CN")
                                      .add(ip(192, 168, 1, 7), 32, "BY")
                                      .add(ip(1, 0, 0, 0), 8, "VN")
                                      .bytes();
  auto ranges = read_country_ranges(dat);
  ASSERT_TRUE(ranges) << ranges.error().report();
  std::vector<std::string> got;
  for (const CountryRange& r : *ranges) got.push_back(text(r));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "1.0.0.0-1.255.255.255 VN",
                     "10.0.0.0-10.0.1.255 RU",
                     "10.0.2.0-10.0.3.255 CN",
                     "192.168.1.7-192.168.1.7 BY",
                 }));
}

TEST(Geo1Tool, RefusesBrokenDatabases) {
  std::vector<std::uint8_t> good = DatBuilder().add(ip(10, 0, 0, 0), 8, "RU").bytes();
  EXPECT_FALSE(read_country_ranges(DatBuilder().add(ip(10, 0, 0, 0), 8, "RU").bytes(12)));

  // A node number that points beyond the file.
  std::vector<std::uint8_t> dangling = good;
  dangling[0] = 0x40;
  dangling[1] = 0x42;
  dangling[2] = 0x0F;
  auto r = read_country_ranges(dangling);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().report().find("beyond the file"), std::string::npos) << r.error().report();

  // A node that points to itself runs past the last address bit.
  std::vector<std::uint8_t> loop = good;
  loop[0] = loop[1] = loop[2] = 0;
  EXPECT_FALSE(read_country_ranges(loop));

  EXPECT_FALSE(read_country_ranges(std::vector<std::uint8_t>{}));
}

TEST(Geo1Tool, EncodesTheGeo1Layout) {
  std::vector<CountryRange> rows = {{ip(1, 0, 1, 0), ip(1, 0, 3, 255), {'C', 'N'}},
                                    {ip(1, 0, 4, 0), ip(1, 0, 4, 9), {0, 0}}};
  auto bytes = encode_geo1(rows);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{'G', 'E', 'O', '1', 0, 0, 0, 2,  //
                                               1, 0, 1, 0, 1, 0, 3, 255, 'C', 'N',  //
                                               1, 0, 4, 0, 1, 0, 4, 9, 0, 0}));
}

TEST(Geo1Tool, RefusesUnsortedOverlappingOrBadTables) {
  struct Case {
    const char* what;
    std::vector<CountryRange> rows;
    const char* reason;
  } cases[] = {
      {"unsorted", {{ip(2, 0, 0, 0), ip(2, 0, 0, 9), {'R', 'U'}}, {ip(1, 0, 0, 0), ip(1, 0, 0, 9), {'R', 'U'}}},
       "out of order"},
      {"overlap", {{ip(1, 0, 0, 0), ip(1, 0, 0, 10), {'R', 'U'}}, {ip(1, 0, 0, 10), ip(1, 0, 0, 20), {'C', 'N'}}},
       "overlaps"},
      {"same start", {{ip(1, 0, 0, 0), ip(1, 0, 0, 0), {'R', 'U'}}, {ip(1, 0, 0, 0), ip(1, 0, 0, 5), {'C', 'N'}}},
       "overlaps"},
      {"backwards", {{ip(1, 0, 0, 9), ip(1, 0, 0, 0), {'R', 'U'}}}, "before its start"},
      {"lower-case code", {{ip(1, 0, 0, 0), ip(1, 0, 0, 9), {'r', 'u'}}}, "country code"},
      {"half code", {{ip(1, 0, 0, 0), ip(1, 0, 0, 9), {'R', 0}}}, "country code"},
  };
  for (const Case& c : cases) {
    auto r = encode_geo1(c.rows);
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().report().find(c.reason), std::string::npos) << c.what << ": " << r.error().report();
  }
  // Touching ranges are fine.
  std::vector<CountryRange> touching = {{ip(1, 0, 0, 0), ip(1, 0, 0, 9), {'R', 'U'}},
                                        {ip(1, 0, 0, 10), ip(1, 0, 0, 20), {'C', 'N'}}};
  EXPECT_TRUE(encode_geo1(touching));
}

TEST(Geo1Tool, KeepsOnlyListedCountries) {
  std::vector<CountryRange> rows = {{1, 2, {'R', 'U'}}, {3, 4, {'U', 'S'}}, {5, 6, {'C', 'N'}}};
  std::vector<std::string> codes = {"CN", "RU"};
  std::vector<CountryRange> kept = keep_countries(rows, codes);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], rows[0]);
  EXPECT_EQ(kept[1], rows[2]);
}

std::filesystem::path scratch_dir(const char* name) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              (std::string("geo1-gen-") + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

int run_generator(const std::filesystem::path& dir, const std::vector<std::uint8_t>& dat, const char* countries) {
  {
    std::ofstream out(dir / "in.dat", std::ios::binary);
    out.write(reinterpret_cast<const char*>(dat.data()), static_cast<std::streamsize>(dat.size()));
  }
  std::string cmd = std::string(TW_GEO1_GEN) + " --dat " + (dir / "in.dat").string() + " --countries " +
                    countries + " --cpp " + (dir / "t.cpp").string() + " --bin " + (dir / "t.bin").string() +
                    " >/dev/null 2>&1";
  return std::system(cmd.c_str());
}

TEST(Geo1Tool, GeneratorWritesTheTableOrNothing) {
  std::vector<std::uint8_t> dat = DatBuilder()
                                      .add(ip(10, 0, 0, 0), 16, "RU")
                                      .add(ip(10, 1, 0, 0), 16, "US")
                                      .add(ip(10, 2, 0, 0), 16, "CN")
                                      .bytes();
  std::filesystem::path ok = scratch_dir("ok");
  ASSERT_EQ(run_generator(ok, dat, "CN,RU"), 0);
  std::ifstream in(ok / "t.bin", std::ios::binary);
  std::vector<std::uint8_t> bin(std::istreambuf_iterator<char>(in), {});
  std::vector<CountryRange> want = {{ip(10, 0, 0, 0), ip(10, 0, 255, 255), {'R', 'U'}},
                                    {ip(10, 2, 0, 0), ip(10, 2, 255, 255), {'C', 'N'}}};
  EXPECT_EQ(bin, encode_geo1(want).value());
  EXPECT_TRUE(std::filesystem::exists(ok / "t.cpp"));

  // A listed country without ranges, a bad code or a broken database: no output at all.
  std::vector<std::uint8_t> broken = dat;
  broken[0] = broken[1] = broken[2] = 0;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> dat;
    const char* countries;
  } cases[] = {{"missing country", dat, "CN,VN"}, {"lower-case code", dat, "cn"}, {"broken trie", broken, "CN"}};
  for (const Case& c : cases) {
    std::filesystem::path dir = scratch_dir("refused");
    EXPECT_NE(run_generator(dir, c.dat, c.countries), 0) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir / "t.bin")) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir / "t.cpp")) << c.what;
    std::filesystem::remove_all(dir);
  }
  std::filesystem::remove_all(ok);
}

// The country index order of the real database, checked on addresses whose country is
// well known: a wrong index table would shift every code after the mistake.
TEST(Geo1Tool, RealDatabaseGivesKnownCountries) {
  std::ifstream in(TW_GEOIP_DAT, std::ios::binary);
  ASSERT_TRUE(in) << TW_GEOIP_DAT;
  std::vector<std::uint8_t> dat(std::istreambuf_iterator<char>(in), {});
  auto ranges = read_country_ranges(dat);
  ASSERT_TRUE(ranges) << ranges.error().report();
  auto country = [&](std::uint32_t a) -> std::string {
    auto it = std::upper_bound(ranges->begin(), ranges->end(), a,
                               [](std::uint32_t v, const CountryRange& r) { return v < r.start; });
    if (it == ranges->begin()) return "none";
    --it;
    return a <= it->end ? std::string(it->code, 2) : "none";
  };
  struct Case {
    std::uint32_t address;
    const char* want;
  } cases[] = {
      {ip(8, 8, 8, 8), "US"},         {ip(77, 88, 8, 8), "RU"},     {ip(114, 114, 114, 114), "CN"},
      {ip(1, 0, 1, 1), "CN"},         {ip(193, 0, 14, 129), "NL"},  {ip(133, 1, 1, 1), "JP"},
      {ip(46, 4, 0, 1), "DE"},        {ip(14, 160, 0, 1), "VN"},    {ip(178, 124, 128, 1), "BY"},
      {ip(152, 206, 0, 1), "CU"},     {ip(5, 160, 0, 1), "IR"},     {ip(94, 200, 0, 1), "AE"},
      {ip(212, 26, 0, 1), "SA"},      {ip(217, 174, 224, 1), "TM"}, {ip(203, 81, 64, 1), "MM"},
      {ip(127, 0, 0, 1), "none"},     {ip(10, 0, 0, 1), "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(country(c.address), c.want) << text({c.address, c.address, {}});
  for (std::size_t i = 1; i < ranges->size(); ++i) ASSERT_LT((*ranges)[i - 1].end, (*ranges)[i].start);
}

}  // namespace
}  // namespace tw_engine::geo1_tool
