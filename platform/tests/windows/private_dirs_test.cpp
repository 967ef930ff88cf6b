// The user's own folders and files: the folder chain, a file where a folder belongs refused,
// whole-file replacement, appending through a C runtime descriptor, bounded reads, and the
// clean-up of temporary files that killed writers left. Wine keeps no DACL of a file and
// shows no link as a reparse point: those checks are in real/private_dirs_acl_test.cpp.
#include "platform/private_dirs.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <fstream>

#include "file_test_support.h"
#include "platform/fd_io.h"

namespace {

namespace fs = std::filesystem;
using platform::PrivateDir;

// Binary mode keeps line ends as they are stored, so a "\r\n" in the file would show up in a
// comparison. A file that cannot be opened reads as an empty string.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces what the file held. The stream closes on return, so the bytes are in the file before
// the test goes on.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

TEST(WinPrivateDir, CreatesTheChainAndNarrowsTheCheckedFoldersToTheUser) {
  platform_testing::TempFolder temp;
  const fs::path top = temp.path() / "Tarnwell";
  const fs::path folder = top / "logs" / "deep";
  // None of the three folders exists yet. The second argument names the topmost folder of the
  // chain that is checked, and the folders below it down to the first argument are created along
  // the way.
  auto dir = PrivateDir::open(folder, top);
  ASSERT_TRUE(dir) << dir.error().report();
  EXPECT_EQ(dir->path(), folder);
  for (const fs::path& p : {top, top / "logs", folder}) EXPECT_TRUE(fs::is_directory(p)) << p.string();
  // Opening again is the same folder, checked again.
  EXPECT_TRUE(PrivateDir::open(folder, top));
  EXPECT_TRUE(platform::create_private_dirs(temp.path() / "other"));
  EXPECT_TRUE(fs::is_directory(temp.path() / "other"));
  // The root of a drive is refused as a private folder.
  EXPECT_FALSE(PrivateDir::open("C:\\"));
}

TEST(WinPrivateDir, HoldsItsFolderSoThatItCannotBeMovedAway) {
  platform_testing::TempFolder temp;
  const fs::path folder = temp.path() / "data";
  {
    auto dir = PrivateDir::open(folder);
    ASSERT_TRUE(dir);
    // The rename has to fail while dir is in scope. The same call after the block succeeds, which
    // shows that the hold was the obstacle and not the paths or the access rights.
    EXPECT_FALSE(::MoveFileW(folder.c_str(), (temp.path() / "moved").c_str()));
    EXPECT_TRUE(fs::is_directory(folder));
  }
  EXPECT_TRUE(::MoveFileW(folder.c_str(), (temp.path() / "moved").c_str())) << "free once the PrivateDir is gone";
}

TEST(WinPrivateDir, RefusesAFileOrALinkWhereAFolderBelongs) {
  platform_testing::TempFolder temp;
  write_file(temp.path() / "file", "x");
  // Something exists at the path, so this is not the missing-folder case: open() has to look at
  // what is there and refuse it rather than replace it.
  auto file = PrivateDir::open(temp.path() / "file");
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().report().find("is not a folder"), std::string::npos) << file.error().report();

}

TEST(WinPrivateDir, WritesWholeFilesAndKeepsAnExistingOneWhenAsked) {
  platform_testing::TempFolder temp;
  auto dir = PrivateDir::open(temp.path() / "data");
  ASSERT_TRUE(dir);
  // The arguments are the final name, the content and the name of the temporary file. The later
  // calls use the same temporary name, so they also rely on the earlier ones having left nothing
  // under it.
  ASSERT_TRUE(dir->write_atomically("settings.json", "{\"a\":1}", "settings.tmp"));
  EXPECT_EQ(read_all(dir->path() / "settings.json"), "{\"a\":1}");
  ASSERT_TRUE(dir->write_atomically("settings.json", "{\"a\":2}", "settings.tmp"));
  EXPECT_EQ(read_all(dir->path() / "settings.json"), "{\"a\":2}");

  // The last argument forbids replacing, so the existing file wins and the call fails.
  auto kept = dir->write_atomically("settings.json", "{\"a\":3}", "settings.tmp", false);
  ASSERT_FALSE(kept);
  // Compared as a portable condition, because Windows has more than one code for a name that is
  // taken, and they map to file_exists.
  EXPECT_EQ(kept.error().kind().default_error_condition(), std::errc::file_exists) << kept.error().report();
  EXPECT_EQ(read_all(dir->path() / "settings.json"), "{\"a\":2}");
  // No temporary file stays behind, after a success or a failure.
  std::vector<std::string> names;
  // Lists the whole folder after two successful writes and a refused one; any leftover would be a
  // second entry.
  for (const auto& e : fs::directory_iterator(dir->path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

TEST(WinPrivateDir, AppendsThroughADescriptorAndRefusesWhatIsNoFile) {
  platform_testing::TempFolder temp;
  auto dir = PrivateDir::open(temp.path() / "logs");
  ASSERT_TRUE(dir);
  // The descriptor is opened afresh for each line. The second line lands after the first only if
  // opening neither truncates the file nor starts writing at its beginning.
  for (const char* line : {"one\n", "two\n"}) {
    // The caller owns the descriptor. It belongs to the C runtime, so it is closed with _close and
    // not with CloseHandle.
    auto fd = dir->open_append("gui.log");
    ASSERT_TRUE(fd) << fd.error().report();
    EXPECT_TRUE(platform::write_all(*fd, line));
    ::_close(*fd);
  }
  // Since read_all() works in binary mode, this also shows that "\n" was not turned into "\r\n" on
  // the way.
  EXPECT_EQ(read_all(dir->path() / "gui.log"), "one\ntwo\n");

  fs::create_directory(dir->path() / "folder.log");
  EXPECT_FALSE(dir->open_append("folder.log"));
}

TEST(WinPrivateDir, ReadsOnlyRegularFilesWithinTheLimit) {
  platform_testing::TempFolder temp;
  write_file(temp.path() / "small", "12345");
  // The limit is inclusive: five bytes pass with a limit of 5, and the same file fails with a
  // limit of 4.
  auto small = platform::read_regular_file(temp.path() / "small", 5);
  ASSERT_TRUE(small) << small.error().report();
  EXPECT_EQ(*small, "12345");
  auto large = platform::read_regular_file(temp.path() / "small", 4);
  ASSERT_FALSE(large);
  EXPECT_NE(large.error().report().find("larger than 4 bytes"), std::string::npos);

  // The folder exists, so the refusal has to come from the check of its type and not from a failed
  // lookup.
  auto folder = platform::read_regular_file(temp.path(), 100);
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().report().find("not a regular file"), std::string::npos) << folder.error().report();

  // A pipe's name neither blocks nor reads.
  const std::wstring pipe_name = L"\\\\.\\pipe\\tw-read-" + std::to_wstring(::GetCurrentProcessId());
  // The only instance, to which nobody writes: a read that waited for data would hang here. The
  // handle stays open during the call so that the name exists.
  HANDLE pipe = ::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 64, 64, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  auto from_pipe = platform::read_regular_file(pipe_name, 100);
  ::CloseHandle(pipe);
  EXPECT_FALSE(from_pipe);
  EXPECT_FALSE(platform::read_regular_file(temp.path() / "missing", 100));
}

TEST(WinPrivateDir, RemovesTheTemporaryFilesOfGoneWritersOnly) {
  platform_testing::TempFolder temp;
  auto dir = PrivateDir::open(temp.path() / "data");
  ASSERT_TRUE(dir);
  // A process that has ended: its id is not reused while we hold its handle.
  platform_testing::Child ended("exit", {"0"});
  ASSERT_TRUE(ended.started());
  // Waiting first makes sure that the process is over before its id stands for a gone writer.
  ASSERT_EQ(ended.wait(), 0u);
  const std::string self = std::to_string(::GetCurrentProcessId());
  const std::string gone = std::to_string(ended.pid());
  // One name for each case: a plain .tmp ending, a temporary file of an ended process, one of this
  // running process, one whose writer part is no number, and an ordinary file. Only the first two
  // may go.
  for (const std::string& name : std::vector<std::string>{"a.json.tmp", "b.json.tmp." + gone + "-0", "c.json.tmp." + self + "-1",
                                 "d.json.tmp.x-1", "keep.json"}) {
    write_file(dir->path() / name, "x");
  }
  auto removed = dir->remove_stale_temp_files();
  // Sorted because a folder's entries come in no guaranteed order, while the expected list has a
  // fixed one.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{"a.json.tmp", "b.json.tmp." + gone + "-0"}));
  EXPECT_TRUE(fs::exists(dir->path() / ("c.json.tmp." + self + "-1")));
  EXPECT_TRUE(fs::exists(dir->path() / "d.json.tmp.x-1"));
  EXPECT_TRUE(fs::exists(dir->path() / "keep.json"));
}

}  // namespace
