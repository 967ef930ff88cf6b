/*
 * Checks how an owner's user id is kept in a small text file in the install folder and read back.
 * The first test writes, replaces and removes the file in one folder, so its steps depend on their
 * order. The second puts bad content, modes, owners and file kinds in its place and compares the
 * error text, which is the context, a colon and the cause.
 */
#include "helper/install/owner_uid.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "support.h"

namespace tarnwell::helper::service::win {
namespace {

using namespace install_test;

TEST(OwnerUid, WrittenReadBackAndRemoved) {
  TempDir tmp;
  EXPECT_EQ(read_owner_uid(tmp.path()).value(), std::nullopt) << "no file: no owner recorded";

  ASSERT_TRUE(write_owner_uid(tmp.path(), 1000u));
  EXPECT_EQ(read_owner_uid(tmp.path()).value(), 1000u);
  EXPECT_EQ(read(owner_uid_file(tmp.path())), "1000\n");
#if !defined(_WIN32)
  struct stat st {};
  ASSERT_EQ(::stat(owner_uid_file(tmp.path()).c_str(), &st), 0);
  // The mask drops the file type bits but keeps setuid, setgid and sticky, so the mode has to be
  // exactly 0644.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, ::geteuid());
#endif

  write(tmp.path() / "owner-uid.tmp", "stale");  // left by an install that died
  // 4294967295 is the largest 32-bit value; 4294967296 is refused in the next test.
  ASSERT_TRUE(write_owner_uid(tmp.path(), 4294967295u));
  EXPECT_EQ(read_owner_uid(tmp.path()).value(), 4294967295u);
  EXPECT_EQ(names(tmp.path()), (std::set<std::string>{"owner-uid"}));

  ASSERT_TRUE(write_owner_uid(tmp.path(), std::nullopt));
  EXPECT_FALSE(fs::exists(owner_uid_file(tmp.path())));
  EXPECT_TRUE(write_owner_uid(tmp.path(), std::nullopt)) << "nothing to remove is fine";
}

TEST(OwnerUid, AFileThatCannotBeTrustedOrReadIsAnError) {
  TempDir tmp;
  const fs::path file = owner_uid_file(tmp.path());
  const std::string context = "read " + file.string();
  struct Case {
    const char* content;
    const char* root;
  };
  // A single newline ends the number, so a second one is an error. The last entry has the value
  // 1000 and is refused for its length alone.
  const Case unreadable[] = {
      {"", "holds no user id"},          {"abc\n", "holds no user id"}, {"-1\n", "holds no user id"},
      {"+5\n", "holds no user id"},      {"1 2\n", "holds no user id"}, {"4294967296\n", "holds no user id"},
      {"1000\n\n", "holds no user id"},  {"000000000000000000000000000000001000", "longer than 32 bytes"},
  };
  for (const auto& c : unreadable) {
    write(file, c.content);
#if !defined(_WIN32)
    ::chmod(file.c_str(), 0644);
#endif
    auto read = read_owner_uid(tmp.path());
    ASSERT_FALSE(read) << c.content;
    EXPECT_EQ(read.error().report(), context + ": " + c.root) << c.content;
  }

#if !defined(_WIN32)  // modes, owners and links: Wine keeps none of them
  write(file, "1000\n");
  ::chmod(file.c_str(), 0666);
  EXPECT_EQ(read_owner_uid(tmp.path()).error().report(), context + ": writable by other users");
  ::chmod(file.c_str(), 0644);
  // Giving a file to another user takes root, so the owner check is left out for other users.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(file.c_str(), 1000, 1000), 0);
    EXPECT_EQ(read_owner_uid(tmp.path()).error().report(), context + ": owned by uid 1000, not by the service's user");
  }

  fs::remove(file);
  // The link's target holds a valid id, so a reader that followed the link would succeed with
  // 1000.
  fs::create_symlink(tmp.path() / "elsewhere", file);
  write(tmp.path() / "elsewhere", "1000\n");
  auto linked = read_owner_uid(tmp.path());
  ASSERT_FALSE(linked) << "a link is never followed";
  EXPECT_EQ(linked.error().display(), context);
#endif

  // This removes the link itself and not its target, which frees the name for the folder.
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_EQ(read_owner_uid(tmp.path()).error().report(), context + ": not a regular file");
}

}  // namespace
}  // namespace tarnwell::helper::service::win
