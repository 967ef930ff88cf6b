/*
 * Lets the install tests put exact bytes into files and look at the results as strings, sets of
 * names and stamps. The helpers do not report failures as errors: an unreadable file gives an
 * empty string, an unreadable folder an empty set and a failed stamp nullopt. A test that must
 * tell a missing file from an empty one has to check that itself.
 */
#pragma once
// A temporary folder per test and small file helpers.

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <filesystem>
#include <cstdint>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "tw/testing/temp_dir.h"

namespace install_test {

namespace fs = std::filesystem;

struct TempDir : tw::testing::TempDir {
  TempDir() : tw::testing::TempDir("tw-install") {}
};

inline void write(const fs::path& path, const std::string& bytes) {
  // Binary mode keeps a newline as one byte on Windows too, so content can be compared exactly.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names in a folder.
inline std::set<std::string> names(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) out.insert(entry.path().filename().string());
  return out;
}

// Which file a path names and when it was last written: a file left untouched keeps both.
struct FileStamp {
  // The inode number or the Windows file index, which identifies a file only within its volume.
  std::uint64_t id = 0;
  std::int64_t written_sec = 0;
  std::int64_t written_nsec = 0;
  bool operator==(const FileStamp&) const = default;
};

inline std::optional<FileStamp> stamp_of(const fs::path& path) {
#if defined(_WIN32)
  // Asking only for attributes and sharing all access lets the stamp be taken while others have
  // the file open.
  HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
  ::CloseHandle(h);
  if (!ok) return std::nullopt;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
  // FILETIME counts steps of 100 ns, so 15,000,000 ticks become 1 second and 500,000,000 ns. The
  // starting year differs from POSIX time, which does not matter between stamps of one system.
  return FileStamp{(static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                   static_cast<std::int64_t>(ticks / 10'000'000), static_cast<std::int64_t>(ticks % 10'000'000) * 100};
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_ino), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
#endif
}

}  // namespace install_test
