/*
 * Checks file_sha256 against known digests and check_driver_digest against a small file whose
 * content changes. The driver check computes the file's digest, compares it without regard to
 * letter case, and refuses when the build gives no expected digest.
 */
#include "helper/install/file_digest.h"

#include <gtest/gtest.h>

#include "support.h"

namespace tarnwell::helper::service::win {
namespace {

using namespace install_test;

// The SHA-256 of the three bytes "abc" in lower-case hex, the form file_sha256 returns.
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(FileDigest, KnownValuesAcrossReadBlocks) {
  TempDir tmp;
  write(tmp.path() / "abc", "abc");
  write(tmp.path() / "empty", "");
  // In a file this long, a part that was dropped or hashed twice would change the digest.
  write(tmp.path() / "big", std::string(200'000, 'a'));
  EXPECT_EQ(file_sha256(tmp.path() / "abc").value(), kAbc);
  EXPECT_EQ(file_sha256(tmp.path() / "empty").value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(file_sha256(tmp.path() / "big").value(), "2287d207f24a941ff3b56c04c8a25ad56b63e3023207b3bb5b4ac0c9869d74be");
  auto missing = file_sha256(tmp.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "read " + (tmp.path() / "none").string());
}

TEST(DriverDigest, OnlyTheExpectedLibraryPasses) {
  TempDir tmp;
  const fs::path dll = tmp.path() / "wintun.dll";
  write(dll, "abc");
  EXPECT_TRUE(check_driver_digest(dll, "wintun.dll", std::string(kAbc)));
  std::string upper = kAbc;
  // toupper is undefined for negative values, hence the cast to unsigned char.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(check_driver_digest(dll, "wintun.dll", upper));

  // One changed byte is enough, and the error must give the path, the digest found and the digest
  // expected.
  write(dll, "abd");
  auto wrong = check_driver_digest(dll, "wintun.dll", std::string(kAbc));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), "wintun.dll at " + dll.string() + " has SHA-256 " + file_sha256(dll).value() +
                                         ", not the " + kAbc + " this build expects");

  for (const auto& none : {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto refused = check_driver_digest(dll, "wintun.dll", none);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "this build has no expected SHA-256 for wintun.dll; refusing to install the service");
  }
}

}  // namespace
}  // namespace tarnwell::helper::service::win
