// Records from field tables: every kind's boundaries and messages, the object and
// positional forms, defaults, duplicates, missing members and skipped members.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tw/json/json.h"
#include "tw/result.h"

namespace rec {

struct Kinds {
  std::string s;
  std::int64_t i = 0;
  std::uint32_t u32 = 0;
  std::uint16_t u16 = 0;
  std::uint64_t u64 = 0;
  std::uint8_t u8 = 0;
  double f = 0;
  bool b = false;
  std::vector<std::string> list;
  std::optional<std::uint16_t> opt;
  tw::json::Value any;
  bool operator==(const Kinds&) const = default;
};
inline auto json_record(tw::json::tag<Kinds>) {
  using tw::json::field;
  return tw::json::record<Kinds>("Kinds", field("s", &Kinds::s), field("i", &Kinds::i),
                                 field("u32", &Kinds::u32), field("u16", &Kinds::u16),
                                 field("u64", &Kinds::u64), field("u8", &Kinds::u8),
                                 field("f", &Kinds::f), field("b", &Kinds::b),
                                 field("list", &Kinds::list), field("opt", &Kinds::opt),
                                 field("any", &Kinds::any));
}

struct Inner {
  std::string a;
  std::string b;
  bool operator==(const Inner&) const = default;
};
inline auto json_record(tw::json::tag<Inner>) {
  using tw::json::field;
  return tw::json::record<Inner>("Inner", field("a", &Inner::a).required(),
                                 field("b", &Inner::b).required());
}

struct Outer {
  std::uint16_t port = 443;
  std::vector<std::string> dns{"1.1.1.1", "1.0.0.1"};
  Inner inner;
  std::optional<Inner> extra;
  std::string name;
  bool operator==(const Outer&) const = default;
};
inline auto json_record(tw::json::tag<Outer>) {
  using tw::json::field;
  return tw::json::record<Outer>("Outer", field("port", &Outer::port),
                                 field("dns", &Outer::dns), field("inner", &Outer::inner).required(),
                                 field("extra", &Outer::extra).skip_if_none(),
                                 field("name", &Outer::name).otherwise("none"));
}

// The envelope's shape: nothing required by key, but `data` required by position.
struct Env {
  bool ok = false;
  std::optional<tw::json::Value> data;
  std::optional<std::string> error;
  bool operator==(const Env&) const = default;
};
inline auto json_record(tw::json::tag<Env>) {
  using tw::json::field;
  return tw::json::record<Env>("Envelope", field("ok", &Env::ok),
                               field("data", &Env::data).required_in_positional(),
                               field("error", &Env::error));
}

// Storage that is no direct member, reached through an accessor.
struct Wrapped {
  struct Inside {
    std::string label;
    std::uint32_t count = 0;
  } inside;
  bool operator==(const Wrapped& o) const {
    return inside.label == o.inside.label && inside.count == o.inside.count;
  }
};
inline auto json_record(tw::json::tag<Wrapped>) {
  using tw::json::field;
  return tw::json::record<Wrapped>(
      "Wrapped", field("label", +[](Wrapped& w) -> std::string& { return w.inside.label; }).required(),
      field("count", +[](Wrapped& w) -> std::uint32_t& { return w.inside.count; }).otherwise(7));
}

}  // namespace rec

namespace {

using rec::Env;
using rec::Kinds;
using rec::Outer;

struct Refusal {
  std::string input;
  std::string error;
};

void expect_refusals(const std::vector<Refusal>& cases, auto reader) {
  for (const auto& c : cases) {
    auto r = reader(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().text(), c.error) << "input: " << c.input;
  }
}

TEST(JsonKinds, Boundaries) {
  struct Accepted {
    std::string input;
    Kinds expected;
  };
  auto k = [](auto fill) {
    Kinds v;
    fill(v);
    return v;
  };
  const Accepted ok[] = {
      {R"({"i":-5})", k([](Kinds& v) { v.i = -5; })},
      {R"({"i":9223372036854775807})", k([](Kinds& v) { v.i = INT64_MAX; })},
      {R"({"i":-9223372036854775808})", k([](Kinds& v) { v.i = INT64_MIN; })},
      {R"({"u16":65535})", k([](Kinds& v) { v.u16 = 65535; })},
      {R"({"u32":4294967295})", k([](Kinds& v) { v.u32 = 4294967295U; })},
      {R"({"u64":18446744073709551615})", k([](Kinds& v) { v.u64 = UINT64_MAX; })},
      {R"({"u8":255})", k([](Kinds& v) { v.u8 = 255; })},
      {R"({"f":3})", k([](Kinds& v) { v.f = 3.0; })},
      {R"({"f":-3})", k([](Kinds& v) { v.f = -3.0; })},
      {R"({"f":1e-400})", k([](Kinds& v) { v.f = 0.0; })},
      {R"({"f":2.5e3})", k([](Kinds& v) { v.f = 2500.0; })},
      {R"({"f":18446744073709551616})", k([](Kinds& v) { v.f = 18446744073709551616.0; })},
      {R"({"s":""})", k([](Kinds&) {})},
      {R"({"b":true})", k([](Kinds& v) { v.b = true; })},
      {R"({"list":[]})", k([](Kinds&) {})},
      {R"({"list":["a","b"]})", k([](Kinds& v) { v.list = {"a", "b"}; })},
      {R"({"opt":null})", k([](Kinds&) {})},
      {R"({"opt":7})", k([](Kinds& v) { v.opt = 7; })},
      {R"({"any":null})", k([](Kinds&) {})},
      {R"({"any":[1,"x",{"k":-1}]})",
       k([](Kinds& v) {
         v.any = tw::json::Value(tw::json::Value::Array{
             tw::json::Value(1), tw::json::Value("x"),
             tw::json::Value(tw::json::Value::Object{{"k", tw::json::Value(-1)}})});
       })},
  };
  for (const auto& c : ok) {
    auto r = tw::json::from_json<Kinds>(c.input);
    ASSERT_TRUE(r) << c.input << ": " << r.error().text();
    EXPECT_EQ(*r, c.expected) << c.input;
  }

  expect_refusals(
      {
          {R"({"i":9223372036854775808})",
           "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 24"},
          {R"({"i":18446744073709551616})",
           "invalid type: floating point `1.8446744073709552e19`, expected i64 at line 1 column 25"},
          {R"({"i":-9223372036854775809})",
           "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 25"},
          {R"({"i":-0})", "invalid type: floating point `-0.0`, expected i64 at line 1 column 7"},
          {R"({"i":5.0})", "invalid type: floating point `5.0`, expected i64 at line 1 column 8"},
          {R"({"i":5e0})", "invalid type: floating point `5.0`, expected i64 at line 1 column 8"},
          {R"({"i":0.001})", "invalid type: floating point `0.001`, expected i64 at line 1 column 10"},
          {R"({"i":"5"})", "invalid type: string \"5\", expected i64 at line 1 column 8"},
          {R"({"i":true})", "invalid type: boolean `true`, expected i64 at line 1 column 9"},
          {R"({"i":[5]})", "invalid type: sequence, expected i64 at line 1 column 5"},
          {R"({"i":{}})", "invalid type: map, expected i64 at line 1 column 5"},
          {R"({"u16":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 12"},
          {R"({"u16":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 9"},
          {R"({"u16":1e400})", "number out of range at line 1 column 12"},
          {R"({"u32":4294967296})",
           "invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
          {R"({"u64":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 9"},
          {R"({"u64":18446744073709551616})",
           "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 27"},
          {R"({"u8":256})", "invalid value: integer `256`, expected u8 at line 1 column 9"},
          {R"({"f":1e400})", "number out of range at line 1 column 10"},
          {R"({"f":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 8"},
          {R"({"f":null})", "invalid type: null, expected f64 at line 1 column 9"},
          {R"({"s":5})", "invalid type: integer `5`, expected a string at line 1 column 6"},
          {R"({"s":null})", "invalid type: null, expected a string at line 1 column 9"},
          {R"({"s":"a\"\\\n\u0001"})",
           R"(invalid type: string "a\"\\\n\u{1}", expected a boolean at line 1 column 20)"},
          {R"({"b":1})", "invalid type: integer `1`, expected a boolean at line 1 column 6"},
          {R"({"b":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 11"},
          {R"({"b":nul)", "EOF while parsing a value at line 1 column 8"},
          {R"({"b":nulx})", "expected ident at line 1 column 9"},
          {R"({"list":{}})", "invalid type: map, expected a sequence at line 1 column 8"},
          {R"({"list":"a"})", "invalid type: string \"a\", expected a sequence at line 1 column 11"},
          {R"({"list":[1]})", "invalid type: integer `1`, expected a string at line 1 column 10"},
          {R"({"list":["a",null]})", "invalid type: null, expected a string at line 1 column 17"},
          {R"({"list":["a",]})", "trailing comma at line 1 column 14"},
          {R"({"opt":"x"})", "invalid type: string \"x\", expected u16 at line 1 column 10"},
          {R"({"opt":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 12"},
          {R"({"any":1e400})", "number out of range at line 1 column 12"},
      },
      [](const std::string& s) {
        // The `s` case reads its string into the boolean member on purpose.
        if (s.starts_with(R"({"s":"a\")")) {
          std::string swapped = s;
          swapped.replace(2, 1, "b");
          return tw::json::from_json<Kinds>(swapped);
        }
        return tw::json::from_json<Kinds>(s);
      });
}

TEST(JsonRecords, ObjectFormRules) {
  // Absent members take their defaults: member initialisers or the table's literal.
  auto r = tw::json::from_json<Outer>(R"({"inner":{"a":"x","b":"y"}})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->port, 443);
  EXPECT_EQ(r->dns, (std::vector<std::string>{"1.1.1.1", "1.0.0.1"}));
  EXPECT_EQ(r->name, "none");
  EXPECT_FALSE(r->extra);
  // A member given replaces its default, also when empty.
  r = tw::json::from_json<Outer>(R"({"dns":[],"name":"","inner":{"b":"y","a":"x"}})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->dns.empty());
  EXPECT_EQ(r->name, "");

  expect_refusals(
      {
          {"{}", "missing field `inner` at line 1 column 2"},
          {R"({"inner":{}})", "missing field `a` at line 1 column 11"},
          {R"({"inner":{"b":"y"} })", "missing field `a` at line 1 column 18"},
          {R"({"inner":{"a":"x"},"port":70000})",
           "missing field `b` at line 1 column 18"},
          {R"({"port":1,"port":2,"inner":{"a":"x","b":"y"}})",
           "duplicate field `port` at line 1 column 16"},
          {R"({"extra":null,"extra":null,"inner":{"a":"x","b":"y"}})",
           "duplicate field `extra` at line 1 column 21"},
          {R"({"\u0070ort":1,"port":2})", "duplicate field `port` at line 1 column 21"},
          {R"({"port":1,"port" :2})", "duplicate field `port` at line 1 column 17"},
          {R"({"inner":null})", "invalid type: null, expected struct Inner at line 1 column 13"},
          {R"({"inner":"ab"})", "invalid type: string \"ab\", expected struct Inner at line 1 column 13"},
          {R"({"inner":5})", "invalid type: integer `5`, expected struct Inner at line 1 column 10"},
          {R"("x")", "invalid type: string \"x\", expected struct Outer at line 1 column 3"},
          {"null", "invalid type: null, expected struct Outer at line 1 column 4"},
          // A repeated undeclared key is no repetition; its value still has to be JSON.
          {R"({"x":[1,],"inner":{"a":"x","b":"y"}})", "expected value at line 1 column 9"},
          {R"({"x":{"a":1,},"inner":{"a":"x","b":"y"}})", "key must be a string at line 1 column 13"},
          {R"({"x":"\q"})", "invalid escape at line 1 column 8"},
          {R"({"x":-})", "invalid number at line 1 column 7"},
          {R"({"x":1.})", "invalid number at line 1 column 8"},
          {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
          {R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
          {R"({"x":[)", "EOF while parsing a list at line 1 column 6"},
          {R"({"x":[1)", "EOF while parsing a list at line 1 column 7"},
          {R"({"x":{"a":1)", "EOF while parsing an object at line 1 column 11"},
          {R"({"x":tru})", "expected ident at line 1 column 9"},
      },
      [](const std::string& s) { return tw::json::from_json<Outer>(s); });

  // Undeclared members: any kind, repeated, keys that differ only in case.
  r = tw::json::from_json<Outer>(
      R"({"x":1e999,"x":-0.5,"Port":"a","inner":{"a":"x","b":"y","A":[{},[]]},"y":"\uDC00"})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->port, 443);
}

TEST(JsonRecords, PositionalForm) {
  auto r = tw::json::from_json<Outer>(R"([80,["8.8.8.8"],["x","y"]])");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->port, 80);
  EXPECT_EQ(r->inner, (rec::Inner{"x", "y"}));
  EXPECT_EQ(r->name, "none");
  r = tw::json::from_json<Outer>(R"([80,[],{"a":"x","b":"y"},null,"n"])");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->name, "n");

  expect_refusals(
      {
          {"[]", "invalid length 2, expected struct Outer with 5 elements at line 1 column 2"},
          {"[1]", "invalid length 2, expected struct Outer with 5 elements at line 1 column 3"},
          {R"([1,[],["x"]])", "invalid length 1, expected struct Inner with 2 elements at line 1 column 11"},
          {R"([1,[],["x","y"],null,"n",5])", "trailing characters at line 1 column 26"},
          {R"([1,[],["x","y"],null,"n",])", "trailing comma at line 1 column 26"},
          {R"([1,[],["x","y"],null,"n",)", "trailing characters at line 1 column 25"},
          {R"([1,[],["x","y"],null,"n")", "EOF while parsing a list at line 1 column 24"},
          {R"([1,[],["x","y"] null])", "expected `,` or `]` at line 1 column 17"},
          {R"([1,[],["x","y"],])", "trailing comma at line 1 column 17"},
          {R"([1,)", "EOF while parsing a value at line 1 column 3"},
          {R"(["1"])", "invalid type: string \"1\", expected u16 at line 1 column 4"},
      },
      [](const std::string& s) { return tw::json::from_json<Outer>(s); });
}

TEST(JsonRecords, PositionalFormWithoutRequiredFields) {
  auto empty = tw::json::from_json<Kinds>("[]");
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(*empty, Kinds{});
  auto some = tw::json::from_json<Kinds>(R"(["a",-1])");
  ASSERT_TRUE(some);
  EXPECT_EQ(some->i, -1);
}

tw::Result<std::uint16_t> port_of(std::string_view text) {
  auto outer = TW_TRY(tw::json::from_json<Outer>(text));
  return outer.port;
}

TEST(JsonRecords, ErrorsCrossIntoTwResult) {
  EXPECT_EQ(port_of(R"({"port":1,"inner":{"a":"","b":""}})"), 1);
  auto r = port_of("{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().report(), "missing field `inner` at line 1 column 2");
  EXPECT_EQ(r.error().kind(), tw::json::make_error_code(tw::json::errc::invalid_json));
}

TEST(JsonRecords, FieldsThroughAccessors) {
  auto r = tw::json::from_json<rec::Wrapped>(R"({"label":"x"})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->inside.label, "x");
  EXPECT_EQ(r->inside.count, 7u);
  EXPECT_EQ(tw::json::to_json(*r), R"({"label":"x","count":7})");
  EXPECT_EQ(tw::json::debug(*r), R"(Wrapped { label: "x", count: 7 })");
  EXPECT_EQ(tw::json::from_json<rec::Wrapped>("[]").error().text(),
            "invalid length 0, expected struct Wrapped with 2 elements at line 1 column 2");
}

TEST(JsonRecords, MapsAndFloats) {
  using Map = std::map<std::string, std::uint16_t>;
  auto m = tw::json::from_json<Map>(R"({"b":2,"a":1,"b":3})");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(*m, (Map{{"a", 1}, {"b", 3}}));
  EXPECT_EQ(tw::json::to_json(*m), R"({"a":1,"b":3})");
  EXPECT_EQ(tw::json::from_json<Map>("[]").error().text(),
            "invalid type: sequence, expected a map at line 1 column 0");
  EXPECT_EQ(tw::json::from_json<Map>(R"({"a":-1})").error().text(),
            "invalid value: integer `-1`, expected u16 at line 1 column 7");
  EXPECT_EQ(tw::json::from_json<float>("0.5"), 0.5f);
  EXPECT_EQ(tw::json::from_json<std::vector<bool>>("[true,false]"), (std::vector<bool>{true, false}));
  EXPECT_EQ(tw::json::from_json<float>("true").error().text(),
            "invalid type: boolean `true`, expected f32 at line 1 column 4");
}

TEST(JsonRecords, RequiredInPositionalOnly) {
  auto empty = tw::json::from_json<Env>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Env{});
  auto pos = tw::json::from_json<Env>("[true,null]");
  ASSERT_TRUE(pos);
  EXPECT_TRUE(pos->ok);
  EXPECT_FALSE(pos->data);
  // Keys written with escapes match; beside the plain key they repeat it.
  auto escaped = tw::json::from_json<Env>(R"({"\u006f\u006B":true})");
  ASSERT_TRUE(escaped);
  EXPECT_TRUE(escaped->ok);
  // Keys that differ in case are undeclared.
  auto cased = tw::json::from_json<Env>(R"({"OK":true,"Data":1})");
  ASSERT_TRUE(cased);
  EXPECT_FALSE(cased->ok);
  expect_refusals(
      {
          {"[true]", "invalid length 1, expected struct Envelope with 3 elements at line 1 column 6"},
          {"[]", "invalid length 1, expected struct Envelope with 3 elements at line 1 column 2"},
          {"[true,null,null,1]", "trailing characters at line 1 column 17"},
          {R"({"ok":null})", "invalid type: null, expected a boolean at line 1 column 10"},
          {R"({"ok":1})", "invalid type: integer `1`, expected a boolean at line 1 column 7"},
          {R"({"error":5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
          {R"({"ok":true,"\u006fk":true})", "duplicate field `ok` at line 1 column 20"},
          {R"({"data":nul)", "EOF while parsing a value at line 1 column 11"},
          {R"({"data":nulx})", "expected ident at line 1 column 12"},
      },
      [](const std::string& s) { return tw::json::from_json<Env>(s); });
}

TEST(JsonRecords, AnyValueCountsAgainstTheNestingAllowance) {
  auto doc = [](std::size_t arrays) {
    return R"({"ok":true,"data":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  EXPECT_TRUE(tw::json::from_json<Env>(doc(126)));
  auto r = tw::json::from_json<Env>(doc(127));
  ASSERT_FALSE(r);
  // At the opening bracket of the 127th array.
  EXPECT_EQ(r.error().text(), "recursion limit exceeded at line 1 column 145");
  // The same nesting under an undeclared key is only scanned.
  std::string deep = R"({"ok":true,"other":)";
  for (int i = 0; i < 500; ++i) deep += R"({"a":)";
  deep += "1" + std::string(501, '}');
  EXPECT_TRUE(tw::json::from_json<Env>(deep));
  std::string as_data = R"({"ok":true,"data":)";
  for (int i = 0; i < 500; ++i) as_data += R"({"a":)";
  as_data += "1" + std::string(501, '}');
  EXPECT_EQ(tw::json::from_json<Env>(as_data).error().message, "recursion limit exceeded");
}

TEST(JsonRecords, SkipsAMillionLevelsWithoutRecursion) {
  constexpr std::size_t depth = 1'000'000;
  std::string text = R"({"inner":{"a":"x","b":"y"},"junk":)";
  text.append(depth, '[');
  text.append(depth, ']');
  text += "}";
  auto r = tw::json::from_json<Outer>(text);
  ASSERT_TRUE(r) << r.error().text();
  // An unbalanced one is still refused, at the end of the text.
  text.pop_back();
  text.pop_back();
  EXPECT_EQ(tw::json::from_json<Outer>(text).error().message, "EOF while parsing a list");
}

TEST(JsonRecords, WritesDeclarationOrderAndReadsBack) {
  Outer v;
  v.inner = {"q\"uote", "line\nfeed"};
  EXPECT_EQ(tw::json::to_json(v),
            R"({"port":443,"dns":["1.1.1.1","1.0.0.1"],"inner":{"a":"q\"uote","b":"line\nfeed"},"name":""})");
  v.extra = rec::Inner{"", ""};
  std::string text = tw::json::to_json(v);
  EXPECT_NE(text.find(R"("extra":{"a":"","b":""})"), std::string::npos);
  auto back = tw::json::from_json<Outer>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, v);

  Kinds k;
  k.s = "\xD0\x9F\xD1\x80\xD0\xB8";
  k.i = INT64_MIN;
  k.u64 = UINT64_MAX;
  k.f = 0.1;
  k.opt = 0;
  k.list = {"", "\x01\x1F\x7F"};
  EXPECT_EQ(tw::json::to_json(k),
            "{\"s\":\"\xD0\x9F\xD1\x80\xD0\xB8\",\"i\":-9223372036854775808,\"u32\":0,\"u16\":0,"
            "\"u64\":18446744073709551615,\"u8\":0,\"f\":0.1,\"b\":false,"
            "\"list\":[\"\",\"\\u0001\\u001f\x7F\"],\"opt\":0,\"any\":null}");
  auto kb = tw::json::from_json<Kinds>(tw::json::to_json(k));
  ASSERT_TRUE(kb);
  EXPECT_EQ(*kb, k);
}

}  // namespace
