#include <gtest/gtest.h>

#include "tw/base64.h"

namespace {

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {{"", ""},         {"f", "Zg=="},     {"fo", "Zm8="},
                                                         {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(tw::base64::encode(std::string_view(plain)), encoded);
    EXPECT_EQ(tw::base64::decode(encoded), plain);
  }
}

TEST(Base64, UrlAlphabetWithoutPadding) {
  const unsigned char bytes[] = {0xfb, 0xff, 0xfe};
  EXPECT_EQ(tw::base64::encode(bytes), "+//+");
  EXPECT_EQ(tw::base64::encode_url(bytes), "-__-");
  const unsigned char one[] = {0xff};
  EXPECT_EQ(tw::base64::encode_url(one), "_w");
}

TEST(Base64, RefusesNonCanonicalAndForeignText) {
  // Short padding, non-zero trailing bits, a missing pad, three pads, foreign characters,
  // padding before the end, URL-safe characters, white space.
  for (const char* bad : {"Zg=", "Zg", "Zh==", "Zm9=", "Zm8", "Z===", "Zm9v!A==", "=Zm9", "Zg==Zg==", "Z=g=", "-__-",
                          "Zm9v-A==", "Zm 9v"}) {
    EXPECT_EQ(tw::base64::decode(bad), std::nullopt) << bad;
  }
}

TEST(Base64, EitherAlphabetWithOrWithoutPadding) {
  EXPECT_EQ(tw::base64::decode_any_alphabet("-__-"), "\xfb\xff\xfe");
  EXPECT_EQ(tw::base64::decode_any_alphabet("+//+"), "\xfb\xff\xfe");
  EXPECT_EQ(tw::base64::decode_any_alphabet("_w"), "\xff");
  EXPECT_EQ(tw::base64::decode_any_alphabet("_w=="), "\xff");
  EXPECT_EQ(tw::base64::decode_any_alphabet("Zm9vYg"), "foob");
  // Still canonical: trailing bits, short padding, a lone leftover character, white space.
  for (const char* bad : {"_x", "_w=", "Zm9vY", "Zm9v Yg", "Zg=A"}) {
    EXPECT_EQ(tw::base64::decode_any_alphabet(bad), std::nullopt) << bad;
  }
}

}  // namespace
