#include "i18n/format.h"

#include <gtest/gtest.h>

namespace {

using tarnwell::i18n::format_placeholders;

struct Case {
  const char* text;
  std::vector<std::string> args;
  const char* expected;
};

TEST(FormatPlaceholdersTest, FillsPositionalPlaceholders) {
  const Case cases[] = {
      {"{0} of {0}", {"a"}, "a of a"},
      {"{1} and {0}", {"x", "y"}, "y and x"},
      {"{2}", {"a", "b"}, "{2}"},
      {"{{0}}", {"x"}, "{x}"},
      {"plain {0} text", {}, "plain {0} text"},
      {"{0}", {"a", "unused"}, "a"},
      {"{10} {1}", {"a", "b"}, "{10} b"},
      {"{0", {"x"}, "{0"},
      {"", {"x"}, ""},
      {"Couldn't reach {0} — trying {1}…", {"Germany", "France"},
       "Couldn't reach Germany — trying France…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_placeholders(c.text, c.args), c.expected) << c.text;
  }
}

TEST(FormatPlaceholdersTest, ReplacesSequentiallyByIndex) {
  // Argument 0 brings in {1}, which the next step fills.
  EXPECT_EQ(format_placeholders("{0}", {"{1}", "z"}), "z");
  // An argument holding its own placeholder is inserted once, not expanded again.
  EXPECT_EQ(format_placeholders("{0}", {"{0}"}), "{0}");
  EXPECT_EQ(format_placeholders("{0}{0}", {"{0}x"}), "{0}x{0}x");
  // A later argument's text is not touched by an earlier index.
  EXPECT_EQ(format_placeholders("{1}{0}", {"{1}", "b"}), "bb");
}

}  // namespace
