// DPAPI sealing in user scope: what is sealed unseals to the same bytes, the sealed form is
// recognised, and a changed byte or a foreign value is refused.
#include "platform/sealer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WinSealer, RoundTripsEveryKindOfValue) {
  auto sealer = platform::make_user_sealer("unused-key-file");
  const std::string values[] = {"", "password", std::string("\0\x01\xff binary\0", 11), std::string(70000, 'x')};
  for (const auto& plain : values) {
    auto sealed = sealer->seal(plain);
    ASSERT_TRUE(sealed) << sealed.error().report();
    EXPECT_TRUE(sealer->is_sealed_form(*sealed));
    if (!plain.empty()) {
      EXPECT_EQ(sealed->find(plain), std::string::npos) << "the plain text shows in the sealed form";
    }
    auto back = sealer->unseal(*sealed);
    ASSERT_TRUE(back) << back.error().report();
    EXPECT_EQ(*back, plain);
  }
  // Each seal is fresh: the same text never gives the same bytes twice.
  EXPECT_NE(*sealer->seal("same"), *sealer->seal("same"));
}

TEST(WinSealer, RefusesTamperedAndForeignValues) {
  auto sealer = platform::make_user_sealer("unused-key-file");
  auto sealed = sealer->seal("the secret");
  ASSERT_TRUE(sealed);
  // Flips one byte of the tail: the ciphertext and the signature. (Wine, unlike Windows,
  // leaves some header fields unchecked, so the test keeps to what both protect.)
  for (std::size_t at : {sealed->size() * 3 / 4, sealed->size() - 30, sealed->size() - 1}) {
    std::string tampered = *sealed;
    tampered[at] = static_cast<char>(tampered[at] ^ 0x20);
    EXPECT_TRUE(sealer->is_sealed_form(tampered));
    EXPECT_FALSE(sealer->unseal(tampered)) << "byte " << at;
  }
  EXPECT_FALSE(sealer->unseal(sealed->substr(0, sealed->size() - 8)));
  EXPECT_FALSE(sealer->is_sealed_form("sealed:terces"));
  EXPECT_FALSE(sealer->unseal("plain text"));
  EXPECT_FALSE(sealer->is_sealed_form(""));
}

}  // namespace
