// The one UTF-8/UTF-16 conversion of the Windows calls: both directions, characters of
// every length, and malformed input replaced, never dropped or passed through.
#include "platform/utf16.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf16, ConvertsBothWaysAndReplacesWhatIsMalformed) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case round_trips[] = {
      {"", u""},
      {"C:\\Users\\Иван\\AppData", u"C:\\Users\\Иван\\AppData"},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", std::u16string(u"a\u00E9\u20AC\U0001F600")},
      {std::string("nul\0in", 6), std::u16string(u"nul\0in", 6)},
  };
  for (const auto& c : round_trips) {
    EXPECT_EQ(platform::utf8_to_utf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(platform::utf16_to_utf8(c.utf16), c.utf8) << c.utf8;
  }
  const Case from_utf8[] = {
      {"x\xFFy", u"x\uFFFDy"},            // a byte that starts nothing
      {"\xC0\xAF", u"\uFFFD\uFFFD"},      // an overlong slash
      {"\xED\xA0\x80", u"\uFFFD"},        // an encoded surrogate
      {"\xE2\x82", u"\uFFFD\uFFFD"},      // cut short at the end
      {"\xF4\x90\x80\x80", u"\uFFFD"},    // past U+10FFFF
  };
  for (const auto& c : from_utf8) EXPECT_EQ(platform::utf8_to_utf16(c.utf8), c.utf16);
  // Lone surrogates (a file name on NTFS may hold them) become U+FFFD.
  EXPECT_EQ(platform::utf16_to_utf8(std::u16string(1, char16_t(0xD800)) + u"a"), "\xEF\xBF\xBD" "a");
  EXPECT_EQ(platform::utf16_to_utf8(u"a" + std::u16string(1, char16_t(0xDC00))), "a\xEF\xBF\xBD");
}

}  // namespace
