#include <random>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "tw_proto/vless/response.h"

namespace tw_proto::vless {
namespace {

using testing::hex;
using testing::unhex;

// Feeds the chunks in order and joins what comes out.
std::string strip_all(const std::vector<Bytes>& chunks) {
  ResponseStrip strip;
  Bytes out;
  for (const Bytes& chunk : chunks) append(out, strip.feed(chunk));
  return hex(out);
}

TEST(ResponseStrip, Table) {
  struct Case {
    const char* name;
    std::vector<const char*> chunks;
    const char* expected;
  };
  const Case cases[] = {
      {"bare header is swallowed, next chunk whole", {"0000", "0000aa"}, "0000aa"},
      {"header then data in one chunk", {"0000aabb"}, "aabb"},
      {"header with addons", {"0002 0102 cc"}, "cc"},
      {"no header: first byte not zero", {"01aa", "0000"}, "01aa0000"},
      {"only the first byte arrives first", {"00", "00", "dd"}, "dd"},
      {"addons split over reads", {"0003 01", "02", "03ee", "ff"}, "eeff"},
      {"length byte alone", {"00", "02", "0102", "77"}, "77"},
      {"spent after the first header", {"0000", "0000", "0000"}, "00000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> chunks;
    for (const char* chunk : c.chunks) chunks.push_back(unhex(chunk));
    EXPECT_EQ(strip_all(chunks), c.expected);
  }
}

TEST(ResponseStrip, HeaderNeverLeaksUnderAnySplit) {
  // A header with 9 bytes of addons, then data; every split of it into three reads.
  const Bytes wire = unhex("0009 010203040506070809 5a5b5c5d5e");
  for (std::size_t a = 0; a <= wire.size(); ++a) {
    for (std::size_t b = a; b <= wire.size(); ++b) {
      SCOPED_TRACE(testing::hex(wire) + " cut at " + std::to_string(a) + "," + std::to_string(b));
      const std::vector<Bytes> chunks = {Bytes(wire.begin(), wire.begin() + a), Bytes(wire.begin() + a, wire.begin() + b),
                                         Bytes(wire.begin() + b, wire.end())};
      EXPECT_EQ(strip_all(chunks), "5a5b5c5d5e");
    }
  }
}

TEST(ResponseStrip, PendingUntilComplete) {
  ResponseStrip strip;
  EXPECT_TRUE(strip.feed(unhex("00")).empty());
  EXPECT_FALSE(strip.done());
  EXPECT_EQ(strip.pending(), 1u);
  EXPECT_TRUE(strip.feed(unhex("0401")).empty());
  EXPECT_EQ(strip.pending(), 3u);
  EXPECT_EQ(hex(strip.feed(unhex("020304 99"))), "99");
  EXPECT_TRUE(strip.done());
  EXPECT_EQ(strip.pending(), 0u);
}

}  // namespace
}  // namespace tw_proto::vless
