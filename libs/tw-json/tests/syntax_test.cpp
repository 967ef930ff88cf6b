// Syntax errors with their exact line and column, read as a free value (no record rules
// involved), and the whole-document rules.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tw/json/json.h"

namespace {

using tw::json::Value;

struct SyntaxCase {
  std::string input;
  std::string error;
};

std::string nested(std::size_t depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(JsonSyntax, EveryMessageWithItsPosition) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"x", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {std::string("{}\0", 3), "trailing characters at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulL", "expected ident at line 1 column 4"},
      {"fals", "EOF while parsing a value at line 1 column 4"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"[-]", "invalid number at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {".5", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[1e999999999999999999999]", "number out of range at line 1 column 24"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\u123)", "EOF while parsing a string at line 1 column 6"},
      {R"("\)", "EOF while parsing a string at line 1 column 2"},
      {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800\x")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\uD800)", "EOF while parsing a string at line 1 column 7"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
      // Lines count line feeds; columns count bytes, a carriage return included.
      {"{\r\n\"a\":1,\r\n\"b\" x}", "expected `:` at line 3 column 5"},
      {"[\"\xC3\xA9\" x]", "expected `,` or `]` at line 1 column 7"},
      {"\n\n  x", "expected value at line 3 column 3"},
      {"[1,\n", "EOF while parsing a value at line 2 column 0"},
      // The 128th open array or object fails at its own bracket.
      {nested(128, '[', ']'), "recursion limit exceeded at line 1 column 128"},
      {"{\"a\":" + nested(127, '[', ']') + "}", "recursion limit exceeded at line 1 column 132"},
  };
  for (const auto& c : cases) {
    auto r = tw::json::from_json<Value>(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().text(), c.error) << "input: " << c.input;
  }
}

TEST(JsonSyntax, WhitespaceAroundTheDocument) {
  for (const char* text : {"{}", " {} ", "\t\r\n{}\n", "{}\r\n  \t"}) {
    EXPECT_TRUE(tw::json::from_json<Value>(text)) << text;
  }
  // Only the four JSON whitespace bytes: a vertical tab or a no-break space is not.
  EXPECT_EQ(tw::json::from_json<Value>("{}\v").error().text(),
            "trailing characters at line 1 column 3");
  EXPECT_EQ(tw::json::from_json<Value>("\xC2\xA0{}").error().text(),
            "expected value at line 1 column 1");
}

TEST(JsonSyntax, NestingAllowance) {
  // 127 levels are allowed, the 128th is refused, counted across arrays and objects.
  EXPECT_TRUE(tw::json::from_json<Value>(nested(127, '[', ']')));
  std::string objects;
  for (int i = 0; i < 127; ++i) objects += "{\"a\":";
  objects += "1" + std::string(127, '}');
  EXPECT_TRUE(tw::json::from_json<Value>(objects));
  EXPECT_EQ(tw::json::from_json<Value>("[" + objects + "]").error().text(),
            "recursion limit exceeded at line 1 column 632");
  // A reader with a smaller allowance.
  EXPECT_EQ(tw::json::from_json<Value>("[[[]]]", 3).error().text(),
            "recursion limit exceeded at line 1 column 3");
}

TEST(JsonSyntax, StringsAndEscapes) {
  struct Ok {
    std::string input;
    std::string text;
  };
  const Ok cases[] = {
      {R"("")", ""},
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\u0000")", std::string("\0", 1)},
      {"\"\xC3\xA9\xE2\x82\xAC\x7F\"", "\xC3\xA9\xE2\x82\xAC\x7F"},
  };
  for (const auto& c : cases) {
    auto r = tw::json::from_json<std::string>(c.input);
    ASSERT_TRUE(r) << c.input << ": " << r.error().text();
    EXPECT_EQ(*r, c.text) << c.input;
  }
}

TEST(JsonSyntax, NumbersByTheirWrittenForm) {
  struct NumberCase {
    std::string input;
    Value value;
  };
  const NumberCase cases[] = {
      {"0", Value(std::uint64_t{0})},
      {"-5", Value(std::int64_t{-5})},
      {"18446744073709551615", Value(std::uint64_t{18446744073709551615ULL})},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"-9223372036854775808", Value(std::int64_t{INT64_MIN})},
      {"-9223372036854775809", Value(-9223372036854775809.0)},
      {"-0", Value(-0.0)},
      {"5.0", Value(5.0)},
      {"5e0", Value(5.0)},
      {"1E2", Value(100.0)},
      {"1e-400", Value(0.0)},
      {"-1e-400", Value(-0.0)},
      {"0.1", Value(0.1)},
      {"1.7976931348623157e308", Value(1.7976931348623157e308)},
  };
  for (const auto& c : cases) {
    auto r = tw::json::from_json<Value>(c.input);
    ASSERT_TRUE(r) << c.input << ": " << r.error().text();
    EXPECT_EQ(r->data.index(), c.value.data.index()) << c.input;
    EXPECT_EQ(*r, c.value) << c.input;
  }
  // Minus zero stays minus zero.
  EXPECT_TRUE(std::signbit(std::get<double>(tw::json::from_json<Value>("-0")->data)));
}

TEST(JsonSyntax, FreeValueKeysSortedLastRepeatWins) {
  auto r = tw::json::from_json<Value>(R"({"b":1,"a":{"y":1,"x":2},"b":3})");
  ASSERT_TRUE(r);
  EXPECT_EQ(tw::json::to_json(*r), R"({"a":{"x":2,"y":1},"b":3})");
}

}  // namespace
