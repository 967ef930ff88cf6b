// Soft breaks of the multi-line edit, with a font of one unit per byte and a field ten wide
// that breaks as ImGui does: before the last blank that fits, else (one long word) at the
// width.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tarnwell/gui/soft_wrap.h"

namespace tarnwell::gui {
namespace {

const char* ten_wide(const char* begin, const char* end) {
  if (end - begin <= 10) return end;
  const char* limit = begin + 10;
  const char* space = nullptr;
  for (const char* p = begin; p < limit; ++p)
    if (*p == ' ') space = p;
  return space ? space : limit;
}

TEST(SoftWrap, BreaksLongLinesAndKeepsEveryLetter) {
  const struct {
    const char* plain;
    const char* shown;
  } cases[] = {
      {"", ""},
      {"short", "short"},
      {"exactly 10", "exactly 10"},
      {"hello world again", "hello \r\nworld \r\nagain"},
      {"abcdefghijklmno", "abcdefghij\r\nklmno"},
      {"ab\ncd\n\nef", "ab\ncd\n\nef"},  // the text's own lines stay
      {"hello world\nhello world", "hello \r\nworld\nhello \r\nworld"},
      {"hello   world", "hello   \r\nworld"},  // every blank stays at the end of its line
      {"first line\n", "first line\n"},
      {"a\r\nb", "a\nb"},  // a '\r' of the text is not kept: it would read as a soft break
  };
  for (const auto& c : cases) {
    const std::string shown = soft_wrap(c.plain, ten_wide);
    EXPECT_EQ(shown, c.shown) << c.plain;
    std::string plain = c.plain;
    std::erase(plain, '\r');
    EXPECT_EQ(strip_soft_breaks(shown), plain) << c.plain;
  }
}

// A font whose every letter is too wide still takes one whole UTF-8 letter a line.
TEST(SoftWrap, AtLeastOneWholeLetterALine) {
  const auto nothing_fits = [](const char* begin, const char*) { return begin; };
  EXPECT_EQ(soft_wrap("Ёж", nothing_fits), "Ё\r\nж");
  EXPECT_EQ(strip_soft_breaks(soft_wrap("Ёж", nothing_fits)), "Ёж");
}

// Offsets cross the breaks both ways; a plain offset at a break lands after it, and a
// shown offset inside a break counts as the break's place.
TEST(SoftWrap, OffsetsMapAcrossBreaks) {
  const std::string plain = "hello world again, Ёжик";
  const std::string shown = soft_wrap(plain, ten_wide);
  ASSERT_NE(shown, plain);
  for (std::size_t p = 0; p <= plain.size(); ++p) {
    const std::size_t at = plain_to_shown(shown, p);
    EXPECT_EQ(shown_to_plain(shown, at), p) << p;
    if (at < shown.size()) {
      EXPECT_NE(shown[at], '\r') << p;
    }
  }
  const std::size_t brk = shown.find("\r\n");
  EXPECT_EQ(shown_to_plain(shown, brk), 6u);
  EXPECT_EQ(shown_to_plain(shown, brk + 1), 6u);
  EXPECT_EQ(plain_to_shown(shown, 6), brk + 2);
  EXPECT_EQ(plain_to_shown(shown, plain.size()), shown.size());
}

}  // namespace
}  // namespace tarnwell::gui
