// What Wine cannot show: it keeps no DACL or owner of a file (it answers one made up from
// the Unix mode) and shows a link as the file it points to, never as a reparse point. On
// Windows: the user-only DACLs of private folders and files, the administrators' DACL and
// owner of secured folders, and links refused or replaced.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "../file_test_support.h"
#include "platform/exclusive_file.h"
#include "platform/private_dirs.h"
#include "platform/secure_folder.h"

namespace {

namespace fs = std::filesystem;
using platform::PrivateDir;

// The expected DACL in SDDL form: protected from inheritance, with full access for the current
// user and no other entry. A folder's entry carries OICI so that files and folders made inside
// inherit it; a file has nothing to pass on, so false gives D:P(A;;FA;;;SID).
std::string user_only(bool inherited = true) {
  return std::string("D:P(A;") + (inherited ? "OICI" : "") + ";FA;;;" + platform_testing::user_sid() + ")";
}

// Full access for Local System and Administrators, read and execute for Users. The OW entry stands
// for the owner's rights: it replaces the implicit right of an owner to change the DACL, so even
// the owner gets only read and execute.
constexpr const char* kSecuredDacl =
    "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;OICI;0x1200a9;;;OW)";

// FRFX is written back as its mask by the system's SDDL conversion.
std::string dacl_of(const fs::path& p) {
  // Brings the spellings of one mask to a single form so that whole strings can be compared:
  // (A;OICI;FRFX;;;BU) becomes (A;OICI;0x1200a9;;;BU).
  std::string dacl = platform_testing::sddl_of(p, DACL_SECURITY_INFORMATION);
  for (const char* short_form : {";FRFX;", ";FXFR;"}) {
    // Searches from the start after each replacement. This ends because the inserted text contains
    // neither short form; the 6 below is the length of both, semicolons included.
    for (auto at = dacl.find(short_form); at != std::string::npos; at = dacl.find(short_form)) {
      dacl.replace(at, 6, ";0x1200a9;");
    }
  }
  return dacl;
}

// The temporary stream is destroyed at the end of the statement, so the file is closed on return.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(WinPrivateDirOnWindows, NarrowsTheCheckedFoldersAndFilesToTheUser) {
  platform_testing::TempFolder temp;
  const fs::path top = temp.path() / "Tarnwell";
  const fs::path folder = top / "logs";
  auto dir = PrivateDir::open(folder, top);
  ASSERT_TRUE(dir) << dir.error().report();
  EXPECT_EQ(dacl_of(top), user_only());
  EXPECT_EQ(dacl_of(folder), user_only());
  // The folder above top must keep the DACL it had: narrowing starts at the second argument of
  // open().
  EXPECT_NE(dacl_of(temp.path()), user_only()) << "above the top nothing changes";

  auto fd = dir->open_append("gui.log");
  ASSERT_TRUE(fd);
  // The exact DACL of a file, hence without the inheritance flags that the folders carry.
  EXPECT_EQ(dacl_of(folder / "gui.log"), user_only(false));
  ASSERT_TRUE(dir->write_atomically("a.json", "{}", "a.tmp"));
  // Only the user's full-access entry is looked for, so flags on the entry or on the DACL do not
  // matter here.
  EXPECT_NE(dacl_of(folder / "a.json").find("FA;;;" + platform_testing::user_sid()), std::string::npos);
  ASSERT_TRUE(platform::create_exclusive_file(*dir, "token", "x"));
  EXPECT_NE(dacl_of(folder / "token").find("FA;;;" + platform_testing::user_sid()), std::string::npos);
}

TEST(WinPrivateDirOnWindows, RefusesLinksForFoldersAndFiles) {
  platform_testing::TempFolder temp;
  fs::create_directory(temp.path() / "target");
  // The link leads to a real folder, so following it would succeed; a refusal can only come from
  // noticing the link itself. The unprivileged flag lets the link be made without elevation where
  // developer mode is on.
  ASSERT_TRUE(::CreateSymbolicLinkW((temp.path() / "link").c_str(), (temp.path() / "target").c_str(),
                                    SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
  auto linked = PrivateDir::open(temp.path() / "link");
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().report().find("is a link, not a folder"), std::string::npos) << linked.error().report();

  auto dir = PrivateDir::open(temp.path() / "logs");
  ASSERT_TRUE(dir);
  // Created empty, so that its size later tells whether anything was written through the link.
  write_file(temp.path() / "elsewhere.log", "");
  ASSERT_TRUE(::CreateSymbolicLinkW((dir->path() / "link.log").c_str(), (temp.path() / "elsewhere.log").c_str(),
                                    SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
  auto file = dir->open_append("link.log");
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().report().find("is a link"), std::string::npos) << file.error().report();

  // An exclusive file replaces a link at its name and leaves the link's target alone.
  ASSERT_TRUE(platform::create_exclusive_file(*dir, "link.log", "mine"));
  // The name now holds a file of its own. Had the write followed the link, the target would be 4
  // bytes long, the length of "mine", instead of 0.
  EXPECT_FALSE(fs::is_symlink(dir->path() / "link.log"));
  EXPECT_EQ(fs::file_size(temp.path() / "elsewhere.log"), 0u);
}

TEST(WinSecureFolderOnWindows, GivesTheAdministratorsDaclAndOwnership) {
  platform_testing::TempFolder temp;
  const fs::path root = temp.path() / "ProgramData";
  fs::create_directory(root);
  std::vector<fs::path> ownership_failed;
  // The observer's first callback, left empty here, hears of replaced folders; the second hears of
  // folders whose ownership could not be taken.
  platform::SecureFolderObserver observer{{}, [&](const fs::path& p, const tw::Error&) { ownership_failed.push_back(p); }};
  // Secures the folders below root down to the first argument. The call succeeds even when
  // ownership was refused, which is why the refusals are collected.
  ASSERT_TRUE(platform::secure_folder_chain(root / "Tarnwell" / "state", root, observer));
  for (const fs::path& p : {root / "Tarnwell", root / "Tarnwell" / "state"}) {
    // The DACL is required in either case; only the check of the owner depends on what was
    // reported.
    EXPECT_EQ(dacl_of(p), kSecuredDacl) << p.string();
    // Administrators own it, unless taking ownership was refused and reported.
    if (std::find(ownership_failed.begin(), ownership_failed.end(), p) == ownership_failed.end()) {
      EXPECT_EQ(platform_testing::sddl_of(p, OWNER_SECURITY_INFORMATION), "O:BA") << p.string();
    }
  }
  EXPECT_NE(dacl_of(root), kSecuredDacl) << "the root itself is left alone";
}

TEST(WinSecureFolderOnWindows, RemovesAFolderLinkAndNotItsTarget) {
  platform_testing::TempFolder temp;
  const fs::path root = temp.path() / "ProgramData";
  fs::create_directory(root);
  const fs::path elsewhere = temp.path() / "elsewhere";
  fs::create_directory(elsewhere);
  // A marker in the link's target: it would vanish if removing the link also cleared the folder
  // behind it.
  write_file(elsewhere / "keep", "x");
  // The link sits at the first folder of the chain, so following it would put "state" inside
  // elsewhere.
  ASSERT_TRUE(::CreateSymbolicLinkW((root / "Tarnwell").c_str(), elsewhere.c_str(),
                                    SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
  std::vector<fs::path> replaced;
  platform::SecureFolderObserver observer{[&](const fs::path& p) { replaced.push_back(p); }, {}};
  ASSERT_TRUE(platform::secure_folder_chain(root / "Tarnwell" / "state", root, observer));
  // Exactly one report: "state" did not exist and was simply created, so it does not count as
  // replaced.
  EXPECT_EQ(replaced, std::vector<fs::path>{root / "Tarnwell"});
  EXPECT_FALSE(fs::is_symlink(root / "Tarnwell"));
  EXPECT_TRUE(fs::exists(elsewhere / "keep"));
  // Shows that the chain was continued in the new folder and not through the old link.
  EXPECT_FALSE(fs::exists(elsewhere / "state"));
}

}  // namespace
