// The writer: the one escape table, compact and indented forms, free values with sorted
// keys, numbers, and bytes that are not UTF-8.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tw/json/json.h"

namespace wr {

struct Body {
  std::string email;
  std::string password;
  std::optional<std::string> device_id;
  std::string device_name;
  std::string platform = "windows";
};
inline auto json_record(tw::json::tag<Body>) {
  using tw::json::field;
  return tw::json::record<Body>("Body", field("email", &Body::email),
                                field("password", &Body::password),
                                field("device_id", &Body::device_id).skip_if_none(),
                                field("device_name", &Body::device_name),
                                field("platform", &Body::platform));
}

struct Entry {
  std::string dest;
  std::uint8_t prefix = 0;
  std::optional<std::string> gateway;
  std::optional<std::uint32_t> if_index;
  bool scoped = false;
};
inline auto json_record(tw::json::tag<Entry>) {
  using tw::json::field;
  return tw::json::record<Entry>("Entry", field("dest", &Entry::dest), field("prefix", &Entry::prefix),
                                 field("gateway", &Entry::gateway), field("if_index", &Entry::if_index),
                                 field("scoped", &Entry::scoped));
}

struct Doc {
  std::uint32_t version = 1;
  std::uint32_t pid = 0;
  std::vector<Entry> entries;
};
inline auto json_record(tw::json::tag<Doc>) {
  using tw::json::field;
  return tw::json::record<Doc>("Doc", field("version", &Doc::version), field("pid", &Doc::pid),
                               field("entries", &Doc::entries));
}

}  // namespace wr

namespace {

using tw::json::Value;

std::string escaped(std::string_view s) {
  std::string out;
  tw::json::write_escaped(out, s);
  return out;
}

TEST(JsonWriter, EscapeTable) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x0B\x0E\x1F", R"("\u0001\u000b\u000e\u001f")"},
      {"/\x7F", "\"/\x7F\""},
      {"\xD0\x9F\xD1\x80\xD0\xB8\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xD0\x9F\xD1\x80\xD0\xB8\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      // Bytes that are not UTF-8 become U+FFFD, one for each such byte.
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(escaped(c.in), c.out) << c.in;
  // Every byte below 0x20 other than the five named ones uses the six-character form.
  for (int b = 0; b < 0x20; ++b) {
    std::string e = escaped(std::string(1, static_cast<char>(b)));
    if (b == '\b' || b == '\t' || b == '\n' || b == '\f' || b == '\r') {
      EXPECT_EQ(e.size(), 4u) << b;
    } else {
      EXPECT_EQ(e, fmt::format("\"\\u00{:02x}\"", b));
    }
  }
}

// The config file's TOML strings share the table: upper-case digits, DEL escaped, and
// bytes above 0x7F passed through as they are.
TEST(JsonWriter, TomlQuotingSharesTheEscapeTable) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"\x01\x1F\x7F", R"("\u0001\u001F\u007F")"},
      {"\xD0\x9F\xE2\x82\xAC", "\"\xD0\x9F\xE2\x82\xAC\""},
      {"a\xFF", "\"a\xFF\""},
  };
  for (const auto& c : cases) {
    std::string out;
    tw::json::write_escaped(out, c.in, tw::json::Quoting::toml);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(JsonWriter, WrittenStringsReadBack) {
  std::string all;
  for (int b = 0; b < 0x80; ++b) all += static_cast<char>(b);
  all += "\xC3\xA9\xE3\x80\x80";
  auto back = tw::json::from_json<std::string>(escaped(all));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, all);
  // A written string never holds a raw line feed.
  EXPECT_EQ(escaped(all).find('\n'), std::string::npos);
  // Invalid input still reads back, with the replacement characters.
  auto repaired = tw::json::from_json<std::string>(escaped("x\x80y"));
  ASSERT_TRUE(repaired);
  EXPECT_EQ(*repaired, "x\xEF\xBF\xBDy");
}

TEST(JsonWriter, IndentedRecords) {
  wr::Body body{"a@b.c", "p\"w", std::nullopt, "PC (Windows)"};
  EXPECT_EQ(tw::json::to_json_indented(body),
            "{\n  \"email\": \"a@b.c\",\n  \"password\": \"p\\\"w\",\n"
            "  \"device_name\": \"PC (Windows)\",\n  \"platform\": \"windows\"\n}");
  body.device_id = "id-1";
  EXPECT_EQ(tw::json::to_json_indented(body),
            "{\n  \"email\": \"a@b.c\",\n  \"password\": \"p\\\"w\",\n  \"device_id\": \"id-1\",\n"
            "  \"device_name\": \"PC (Windows)\",\n  \"platform\": \"windows\"\n}");
  // A new journal: five lines, [] on the line of its member, no final newline.
  wr::Doc doc{1, 5124, {}};
  EXPECT_EQ(tw::json::to_json_indented(doc),
            "{\n  \"version\": 1,\n  \"pid\": 5124,\n  \"entries\": []\n}");
  doc.entries.push_back({"203.0.113.7", 32, "192.0.2.1", 12, false});
  doc.entries.push_back({"0.0.0.0", 1, std::nullopt, 23, false});
  EXPECT_EQ(tw::json::to_json_indented(doc),
            "{\n"
            "  \"version\": 1,\n"
            "  \"pid\": 5124,\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"dest\": \"203.0.113.7\",\n"
            "      \"prefix\": 32,\n"
            "      \"gateway\": \"192.0.2.1\",\n"
            "      \"if_index\": 12,\n"
            "      \"scoped\": false\n"
            "    },\n"
            "    {\n"
            "      \"dest\": \"0.0.0.0\",\n"
            "      \"prefix\": 1,\n"
            "      \"gateway\": null,\n"
            "      \"if_index\": 23,\n"
            "      \"scoped\": false\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(tw::json::to_json(doc),
            R"({"version":1,"pid":5124,"entries":[{"dest":"203.0.113.7","prefix":32,"gateway":"192.0.2.1","if_index":12,"scoped":false},{"dest":"0.0.0.0","prefix":1,"gateway":null,"if_index":23,"scoped":false}]})");
}

TEST(JsonWriter, FreeValues) {
  EXPECT_EQ(tw::json::to_json_indented(Value::object()), "{}");
  EXPECT_EQ(tw::json::to_json_indented(Value::array()), "[]");
  Value reply = Value::object();
  reply.set("slug", "t-1");
  reply.set("message", "hi");
  EXPECT_EQ(tw::json::to_json_indented(reply), "{\n  \"message\": \"hi\",\n  \"slug\": \"t-1\"\n}");
  Value v = Value::object();
  v.set("id", Value(std::int64_t{3000000000}));
  v.set("neg", Value(std::int64_t{-7}));
  v.set("list", Value(Value::Array{Value(1), Value(Value::Array{}), Value(Value::Object{{"b", Value(true)}, {"a", Value(nullptr)}})}));
  EXPECT_EQ(tw::json::to_json_indented(v),
            "{\n  \"id\": 3000000000,\n  \"list\": [\n    1,\n    [],\n    {\n      \"a\": null,\n"
            "      \"b\": true\n    }\n  ],\n  \"neg\": -7\n}");
  EXPECT_EQ(tw::json::to_json(v), R"({"id":3000000000,"list":[1,[],{"a":null,"b":true}],"neg":-7})");
  // Keys sort by bytes: upper case before lower case, "é" after "z".
  Value keys = Value::object();
  keys.set("\xC3\xA9", 1);
  keys.set("z", 2);
  keys.set("Z", 3);
  EXPECT_EQ(tw::json::to_json(keys), "{\"Z\":3,\"z\":2,\"\xC3\xA9\":1}");
}

TEST(JsonWriter, Numbers) {
  struct Case {
    double v;
    std::string text;
  };
  const Case cases[] = {
      {0.0, "0.0"},          {-0.0, "-0.0"},      {5.0, "5.0"},   {0.1, "0.1"},
      {-2.5, "-2.5"},        {1e15, "1000000000000000.0"},        {1e16, "1e16"},
      {1e20, "1e20"},        {1.5e300, "1.5e300"}, {0.001, "0.001"}, {1e-5, "0.00001"}, {1e-6, "1e-6"},
      {1.25e-7, "1.25e-7"},  {18446744073709551616.0, "1.8446744073709552e19"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tw::json::to_json(c.v), c.text);
    if (std::isfinite(c.v)) {
      auto back = tw::json::from_json<double>(c.text);
      ASSERT_TRUE(back) << c.text;
      EXPECT_EQ(*back, c.v);
    }
  }
  EXPECT_EQ(tw::json::to_json(std::int64_t{INT64_MIN}), "-9223372036854775808");
  EXPECT_EQ(tw::json::to_json(std::uint64_t{UINT64_MAX}), "18446744073709551615");
  EXPECT_EQ(tw::json::to_json(std::uint16_t{0}), "0");
}

}  // namespace
