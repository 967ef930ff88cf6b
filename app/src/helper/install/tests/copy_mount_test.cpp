// A side file that is a mount point cannot be renamed (EBUSY): this makes the last step of a
// copy fail for real, in a mount namespace of this test's own.
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "helper/install/copy.h"
#include "support.h"

namespace tarnwell::helper::service::win {
namespace {

using namespace install_test;

TEST(CopyOnMountPoints, ANewCopyThatCannotBePutInPlaceLeavesTheOldOneAside) {
  ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
  ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  TempDir tmp;
  const fs::path dst_dir = tmp.path() / "service";
  fs::create_directories(dst_dir);
  write(tmp.path() / "tarnwell-src", "new binary");
  write(tmp.path() / "scratch", "");
  write(dst_dir / "tarnwell", "old binary");
  write(dst_dir / "tarnwell.new", "");
  ASSERT_EQ(::mount((tmp.path() / "scratch").c_str(), (dst_dir / "tarnwell.new").c_str(), nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);

  auto copied = copy_if_changed(tmp.path() / "tarnwell-src", dst_dir / "tarnwell");
  ::umount((dst_dir / "tarnwell.new").c_str());
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().display(), "install " + (dst_dir / "tarnwell").string());
  EXPECT_EQ(copied.error().os_code(), EBUSY);
  // The next install repeats the steps; until then the old file waits under its side name.
  EXPECT_FALSE(fs::exists(dst_dir / "tarnwell"));
  EXPECT_EQ(read(dst_dir / "tarnwell.old"), "old binary");

  ASSERT_TRUE(copy_if_changed(tmp.path() / "tarnwell-src", dst_dir / "tarnwell"));
  EXPECT_EQ(read(dst_dir / "tarnwell"), "new binary");
  EXPECT_EQ(names(dst_dir), (std::set<std::string>{"tarnwell"}));
}

}  // namespace
}  // namespace tarnwell::helper::service::win
