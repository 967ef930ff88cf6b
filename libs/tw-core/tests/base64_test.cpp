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
  for (const char* bad : {"Zg=", "Zh==", "Zm9=", "Zm8", "Z===", "Zm9v!A==", "=Zm9", "Zg==Zg==", "-__-"}) {
    EXPECT_EQ(tw::base64::decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
