#include "tw/white_space.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* name;
  std::string_view text;
  std::string_view trimmed;
  std::string_view trailing_trimmed;
};

const Case kCases[] = {
    {"ascii", " \t\r\n\v\fx y\f\v\n\r\t ", "x y", " \t\r\n\v\fx y"},
    {"no_break_and_next_line", "\u00A0\u0085x\u0085\u00A0", "x", "\u00A0\u0085x"},
    {"ideographic_and_ogham", "\u3000\u1680x\u1680\u3000", "x", "\u3000\u1680x"},
    {"general_punctuation", "\u2000\u200A\u2028\u2029\u202F\u205Fx\u205F\u202F\u2029\u2028\u200A\u2000", "x",
     "\u2000\u200A\u2028\u2029\u202F\u205Fx"},
    {"inner_space_stays", "\u3000a\u00A0b\u3000", "a\u00A0b", "\u3000a\u00A0b"},
    {"only_white_space", " \u3000\u00A0\t", "", ""},
    {"empty", "", "", ""},
    // Near misses: zero-width space and the byte-order mark are not white space.
    {"not_white_space", "\u200Bx\uFEFF", "\u200Bx\uFEFF", "\u200Bx\uFEFF"},
    // A malformed byte, or a lone continuation byte of U+00A0, is never trimmed.
    {"malformed", "\xA0x\xC2", "\xA0x\xC2", "\xA0x\xC2"},
};

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceAtTheEnds) {
  for (const auto& c : kCases) {
    EXPECT_EQ(tw::trim_white_space(c.text), c.trimmed) << c.name;
    EXPECT_EQ(tw::trim_trailing_white_space(c.text), c.trailing_trimmed) << c.name;
  }
}

}  // namespace
