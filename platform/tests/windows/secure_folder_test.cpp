// Privileged folders: each folder below the root is made a real folder and secured; a file
// in a folder's place is replaced. Wine keeps no DACL or owner of a file and shows no link as
// a reparse point: those checks are in real/private_dirs_acl_test.cpp.
#include "platform/secure_folder.h"

#include <gtest/gtest.h>

#include <fstream>

#include "file_test_support.h"

namespace {

namespace fs = std::filesystem;

struct Seen {
  std::vector<fs::path> replaced;
  std::vector<fs::path> ownership_failed;
  platform::SecureFolderObserver observer() {
    return {[this](const fs::path& p) { replaced.push_back(p); },
            [this](const fs::path& p, const tw::Error&) { ownership_failed.push_back(p); }};
  }
};

TEST(WinSecureFolder, SecuresEveryFolderBelowTheRoot) {
  platform_testing::TempFolder temp;
  const fs::path root = temp.path() / "ProgramData";
  fs::create_directory(root);
  const fs::path target = root / "Tarnwell" / "state";
  Seen seen;
  ASSERT_TRUE(platform::secure_folder_chain(target, root, seen.observer()));
  for (const fs::path& p : {root / "Tarnwell", target}) EXPECT_TRUE(fs::is_directory(p)) << p.string();
  EXPECT_TRUE(seen.replaced.empty());
  // Repeating is safe.
  EXPECT_TRUE(platform::secure_folder_chain(target, root, seen.observer()));
}

TEST(WinSecureFolder, ReplacesAFileOrALinkInAFoldersPlace) {
  platform_testing::TempFolder temp;
  const fs::path root = temp.path() / "ProgramData";
  fs::create_directories(root / "Tarnwell");
  { std::ofstream(root / "Tarnwell" / "state") << "not a folder"; }
  const fs::path elsewhere = temp.path() / "elsewhere";
  fs::create_directory(elsewhere);
  { std::ofstream(elsewhere / "keep") << "x"; }
  Seen seen;
  ASSERT_TRUE(platform::secure_folder_chain(root / "Tarnwell" / "state", root, seen.observer()));
  EXPECT_TRUE(fs::is_directory(root / "Tarnwell" / "state"));
  EXPECT_EQ(seen.replaced, std::vector<fs::path>{root / "Tarnwell" / "state"});

}

TEST(WinSecureFolder, AFolderOutsideTheRootIsSecuredAlone) {
  platform_testing::TempFolder temp;
  const fs::path target = temp.path() / "other" / "state";
  ASSERT_TRUE(platform::secure_folder_chain(target, temp.path() / "ProgramData", {}));
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_FALSE(platform::secure_folder_chain("relative\\path", temp.path(), {}));
}

}  // namespace
