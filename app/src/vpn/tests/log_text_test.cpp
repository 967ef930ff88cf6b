// The escaping of the other side's text for our log.
#include <gtest/gtest.h>

#include <string>

#include "vpn/log_text.h"

namespace {

// Compares each escaped result whole, so characters that must pass through unchanged are pinned as
// firmly as the escapes.
TEST(LogText, EscapesControlCharactersAndBackslashesOnly) {
  struct Case {
    std::string in, out;
  };
  // The embedded nul needs the explicit length 7. U+0085 is escaped, but U+00A0, just past the
  // control range, stays.
  const Case cases[] = {
      {"plain words: [x] \"q\" é ✓", "plain words: [x] \"q\" é ✓"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("nul\0end", 7), "nul\\0end"},
      {"\x1b[31mred\x7f", "\\u{1b}[31mred\\u{7f}"},
      {"\xc2\x85next\xc2\x9b", "\\u{85}next\\u{9b}"},
      {"\xc2\xa0nbsp stays", "\xc2\xa0nbsp stays"},
      {"back\\slash\\n", "back\\\\slash\\\\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tarnwell::vpn::escape_log_text(c.in), c.out) << c.in;
}

}  // namespace
