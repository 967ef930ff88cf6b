#pragma once
// Folders and files of the user's own data: readable by the user alone (folders 0700,
// files 0600), never another user's, never reached through a link, and read only when
// they are regular files of a bounded size.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tw/result.h"

namespace platform {

// An open folder of the current user. Files are opened through its handle, so a link
// swapped in for the folder later cannot redirect them.
class PrivateDir {
 public:
  // Creates `folder` with its missing parents, each new one 0700. Every folder from `top`
  // (an ancestor of `folder`, or `folder` itself) down to `folder` must be a real folder of
  // the current user: one with wider rights is narrowed to 0700, a link or another user's
  // folder is refused. Folders above `top` are only created when missing.
  static tw::Result<PrivateDir> open(const std::filesystem::path& folder, const std::filesystem::path& top);
  static tw::Result<PrivateDir> open(const std::filesystem::path& folder) { return open(folder, folder); }

  PrivateDir(PrivateDir&& other) noexcept;
  PrivateDir& operator=(PrivateDir&& other) noexcept;
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  ~PrivateDir();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

  // `name` in this folder opened for appending, created 0600 when missing: it must be a
  // regular file of the current user and is never followed when it is a link; a wider
  // mode is narrowed. The caller owns the returned descriptor.
  tw::Result<int> open_append(const std::string& name) const;

  // Writes `bytes` to a temporary file of this call's own ("<temp_base>.<pid>-<n>", 0600),
  // flushes it and renames it to `name`. With `replace` false an existing `name` is kept
  // and the error has the kind of EEXIST. A failure removes the temporary file.
  tw::Status write_atomically(const std::string& name, std::string_view bytes, const std::string& temp_base,
                              bool replace = true) const;

  // Removes the temporary files that writers left when they were killed: "<x>.tmp" and
  // "<x>.tmp.<pid>-<n>" of a process that is gone. Returns the names removed.
  std::vector<std::string> remove_stale_temp_files() const;

 private:
  PrivateDir(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// The file whole: it must be a regular file (a FIFO, a device or a folder is refused,
// and opening never blocks) of at most `limit` bytes.
tw::Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit);
#if !defined(_WIN32)
// The same for a file the caller opened (and closes), `path` naming it in errors.
tw::Result<std::string> read_regular_fd(int fd, const std::filesystem::path& path, std::size_t limit);
#endif

// Creates every missing folder of `folder` with mode 0700 and secures `folder` itself as
// PrivateDir::open does.
tw::Status create_private_dirs(const std::filesystem::path& folder);

}  // namespace platform
