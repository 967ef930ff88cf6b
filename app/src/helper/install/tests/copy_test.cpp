/*
 * Tests copy_if_changed on real files, with a source folder and a service folder under one
 * temporary folder. The copy goes to a side file ending in .new, where an optional check may
 * refuse it, and the installed file is moved to .old before the copy takes its name. The failure
 * cases break one of these steps and then compare the error and the installed file's content.
 */
#include "helper/install/copy.h"

#include <gtest/gtest.h>

#include "support.h"

namespace tarnwell::helper::service::win {
namespace {

using namespace install_test;

// Members are initialised in order of declaration, so tmp must stay ahead of the two paths built
// from it.
struct CopyTest : ::testing::Test {
  TempDir tmp;
  fs::path src_dir = tmp.path() / "src";
  fs::path dst_dir = tmp.path() / "service";
  void SetUp() override {
    fs::create_directories(src_dir);
    fs::create_directories(dst_dir);
  }
};

TEST_F(CopyTest, NewAndReplacedFilesLeaveNoSideFile) {
  write(src_dir / "tarnwell-gui", "v2 binary");
  ASSERT_TRUE(copy_if_changed(src_dir / "tarnwell-gui", dst_dir / "tarnwell.exe"));
  EXPECT_EQ(read(dst_dir / "tarnwell.exe"), "v2 binary");
  EXPECT_EQ(names(dst_dir), (std::set<std::string>{"tarnwell.exe"}));

  // Over an existing file, and over side files an earlier failed run left behind.
  write(dst_dir / "tarnwell.new", "half a copy");
  // Side names replace the extension: tarnwell.exe uses tarnwell.new and tarnwell.old. Both
  // leftovers must be gone for the name check below to hold.
  write(dst_dir / "tarnwell.old", "older still");
  write(src_dir / "tarnwell-gui", "v3 binary");
  ASSERT_TRUE(copy_if_changed(src_dir / "tarnwell-gui", dst_dir / "tarnwell.exe"));
  EXPECT_EQ(read(dst_dir / "tarnwell.exe"), "v3 binary");
  EXPECT_EQ(names(dst_dir), (std::set<std::string>{"tarnwell.exe"}));
  EXPECT_EQ(read(src_dir / "tarnwell-gui"), "v3 binary");
}

#if !defined(_WIN32)  // modes: on Windows the service folder's rights decide
TEST_F(CopyTest, TheCopyIsWritableByItsOwnerAlone) {
  write(src_dir / "tarnwell-gui", "binary");
  fs::permissions(src_dir / "tarnwell-gui", fs::perms::all);  // 0777 in the user's folder
  ASSERT_TRUE(copy_if_changed(src_dir / "tarnwell-gui", dst_dir / "tarnwell"));
  // The expected mode is 0755. Had the source's 0777 been carried over, every user could write to
  // the installed file.
  EXPECT_EQ(fs::status(dst_dir / "tarnwell").permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                fs::perms::others_exec);
}
#endif

TEST_F(CopyTest, TheInstalledFileItselfIsLeftUntouched) {
  const fs::path installed = dst_dir / "tarnwell.exe";
  write(installed, "installed");
  const auto before = stamp_of(installed);
  ASSERT_TRUE(before);

  ASSERT_TRUE(copy_if_changed(installed, installed));
  // Through another spelling of the same path too.
  ASSERT_TRUE(copy_if_changed(dst_dir / "." / "tarnwell.exe", installed));
#if !defined(_WIN32)  // Wine makes no links
  // The link differs in folder and name, so the match is found only by comparing the files behind
  // the paths.
  fs::create_symlink(installed, src_dir / "link.exe");
  ASSERT_TRUE(copy_if_changed(src_dir / "link.exe", installed));
#endif

  // Equal content would not reveal a file replaced by its own copy; the stamp does.
  EXPECT_EQ(stamp_of(installed), before);
  EXPECT_EQ(names(dst_dir), (std::set<std::string>{"tarnwell.exe"}));
}

TEST_F(CopyTest, AMissingSourceFailsBeforeTheInstalledFileIsTouched) {
  write(dst_dir / "wintun.dll", "installed");
  auto copied = copy_if_changed(src_dir / "wintun.dll", dst_dir / "wintun.dll");
  ASSERT_FALSE(copied);
  // The target in the message is wintun.new, since the copy never goes straight to the installed
  // name.
  EXPECT_EQ(copied.error().display(), "copy " + (src_dir / "wintun.dll").string() + " → " +
                                          (dst_dir / "wintun.new").string());
  EXPECT_NE(copied.error().os_code(), 0) << "the system error lies directly below";
  EXPECT_EQ(copied.error().contexts().size(), 1u);
  EXPECT_EQ(read(dst_dir / "wintun.dll"), "installed");
}

TEST_F(CopyTest, AFileThatCannotBeMovedAsideStaysInPlace) {
  write(src_dir / "LICENSE.txt", "new terms");
  write(dst_dir / "LICENSE.txt", "old terms");
  // A folder with something in it can be neither unlinked like a file nor replaced by a rename, so
  // moving LICENSE.txt to LICENSE.old fails.
  fs::create_directories(dst_dir / "LICENSE.old" / "busy");  // a folder nothing may replace
  auto copied = copy_if_changed(src_dir / "LICENSE.txt", dst_dir / "LICENSE.txt");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().display(), "move " + (dst_dir / "LICENSE.txt").string() + " aside");
  EXPECT_NE(copied.error().os_code(), 0);
  EXPECT_EQ(read(dst_dir / "LICENSE.txt"), "old terms");
}

TEST_F(CopyTest, ARefusedCheckKeepsTheInstalledFileAndDropsTheCopy) {
  write(src_dir / "wintun.dll", "swapped");
  write(dst_dir / "wintun.dll", "good");
  fs::path seen;
  // The check is given the incoming copy and not the source, so it judges the very file that would
  // be put in place.
  auto copied = copy_if_changed(src_dir / "wintun.dll", dst_dir / "wintun.dll", [&](const fs::path& incoming) {
    seen = incoming;
    EXPECT_EQ(read(incoming), "swapped");
    return tw::Status(tw::fail("refused"));
  });
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().display(), "refused");
  EXPECT_EQ(seen, dst_dir / "wintun.new");
  EXPECT_EQ(read(dst_dir / "wintun.dll"), "good");
  EXPECT_EQ(names(dst_dir), (std::set<std::string>{"wintun.dll"}));
}

}  // namespace
}  // namespace tarnwell::helper::service::win
