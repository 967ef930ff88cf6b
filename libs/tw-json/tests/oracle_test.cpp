// nlohmann-json as an independent oracle: on many generated texts both readers agree on
// whether the text is one JSON document, and on its value. The known differences are ours
// by rule: the nesting allowance, numbers beyond the double range, and a leading BOM.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "tw/json/json.h"

namespace {

using tw::json::Value;

// Numbers compare as doubles: the two readers classify integers differently (-0, for one).
bool same(const Value& ours, const nlohmann::json& theirs) {
  struct Visitor {
    const nlohmann::json& t;
    bool number(double d) const { return t.is_number() && t.get<double>() == d; }
    bool operator()(std::nullptr_t) const { return t.is_null(); }
    bool operator()(bool b) const { return t.is_boolean() && t.get<bool>() == b; }
    bool operator()(std::uint64_t u) const { return number(static_cast<double>(u)); }
    bool operator()(std::int64_t i) const { return number(static_cast<double>(i)); }
    bool operator()(double d) const { return number(d); }
    bool operator()(const std::string& s) const { return t.is_string() && t.get_ref<const std::string&>() == s; }
    bool operator()(const Value::Array& a) const {
      if (!t.is_array() || t.size() != a.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same(a[i], t[i])) return false;
      }
      return true;
    }
    bool operator()(const Value::Object& o) const {
      if (!t.is_object() || t.size() != o.size()) return false;
      for (const auto& [k, v] : o) {
        auto it = t.find(k);
        if (it == t.end() || !same(v, *it)) return false;
      }
      return true;
    }
  };
  return std::visit(Visitor{theirs}, ours.data);
}

std::string generate(std::mt19937& rng) {
  static const std::vector<std::string> tokens = {
      "{", "}", "[", "]", ",", ":", "\"", "\"k\"", "\"\\u00e9\"", "\"\\uD83D\\uDE00\"", "\"\\uD800\"",
      "\\", "\\n", "\\u12", "0", "7", "-", "-0", "1.5", "1e5", "2E-3", "1e400", "1e-400", ".",
      "e", "+", "true", "false", "null", "nul", "tru", " ", "\n", "\t", "\r", "\x01", "\xC3\xA9",
      "\xFF", "\xC3", "18446744073709551616", "-9223372036854775809", "00", "\"a\"", "[[[[", "]]]]"};
  std::uniform_int_distribution<std::size_t> count(1, 14);
  std::uniform_int_distribution<std::size_t> pick(0, tokens.size() - 1);
  std::string out;
  for (std::size_t i = count(rng); i > 0; --i) out += tokens[pick(rng)];
  return out;
}

TEST(JsonOracle, AgreesWithAnIndependentReader) {
  std::mt19937 rng(20261218);
  std::size_t accepted = 0;
  for (int i = 0; i < 200'000; ++i) {
    const std::string text = generate(rng);
    auto ours = tw::json::from_json<Value>(text);
    auto theirs = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    const bool they_accept = !theirs.is_discarded();
    if (ours.has_value() != they_accept) {
      const std::string& message = ours ? std::string() : ours.error().message;
      const bool ours_by_rule = message == "number out of range" || message == "recursion limit exceeded";
      EXPECT_TRUE(ours_by_rule) << "text: " << text << " ours: " << (ours ? "accepted" : ours.error().text());
      continue;
    }
    if (ours) {
      ++accepted;
      EXPECT_TRUE(same(*ours, theirs)) << "text: " << text;
    }
  }
  // The generator has to produce valid documents too, or the agreement says little.
  EXPECT_GT(accepted, 5'000u);
}

}  // namespace
