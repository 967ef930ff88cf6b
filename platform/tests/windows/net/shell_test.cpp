// IDN to ASCII and the clipboard's text.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/clipboard.h"
#include "platform/idn.h"

namespace {

// A name either converts or gives no value at all. Plain ASCII passes unchanged, and labels are
// converted one by one, as the two parts of the Cyrillic name show.
TEST(Idn, NamesGetTheirAsciiForm) {
  const struct {
    std::string name;
    std::optional<std::string> ascii;
  } cases[] = {
      {"example.com", "example.com"},
      {"bücher.de", "xn--bcher-kva.de"},
      {"пример.рф", "xn--e1afmkfd.xn--p1ai"},
      {std::string(64, 'a') + ".com", std::nullopt},  // a label longer than 63
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::idn_to_ascii(c.name), c.ascii) << c.name;
}

// The three texts cover ASCII, characters outside it, and an empty text, which must read back as a
// success with nothing in it.
TEST(Clipboard, TextGoesInAndComesBackWhole) {
  for (const std::string text : {"https://tarnwell.example/r/TW7K2Q", "Привет, мир", ""}) {
    ASSERT_TRUE(platform::set_clipboard_text(text));
    auto back = platform::clipboard_text();
    ASSERT_TRUE(back) << back.error().report();
    EXPECT_EQ(*back, text);
  }
}

}  // namespace
