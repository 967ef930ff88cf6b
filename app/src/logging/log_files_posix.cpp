#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "log_files.h"
#include "tw_net/windows/state_dir.h"

namespace tarnwell::logging {
namespace {

void move_aside_at(int dir_fd, const std::string& name, std::uintmax_t limit) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  if (static_cast<std::uintmax_t>(st.st_size) <= limit) return;
  ::renameat(dir_fd, name.c_str(), dir_fd, (name + ".1").c_str());
}

// The privileged log file: a regular file of this (administrator) user, never a link.
tw::Result<int> open_privileged_file(int dir_fd, const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) {
    if (errno == ELOOP) return tw::fail(tw::Error(path.string() + " is a link, not a file"));
    return tw::fail(tw::Error::last_os_error("open " + path.string()));
  }
  struct stat st {};
  std::optional<tw::Error> refused;
  if (::fstat(fd, &st) != 0) refused = tw::Error::last_os_error("open " + path.string());
  else if (!S_ISREG(st.st_mode)) refused = tw::Error(path.string() + " is not a regular file");
  else if (st.st_uid != ::geteuid()) refused = tw::Error(fmt::format("{} belongs to another user (uid {})", path.string(), st.st_uid));
  if (!refused) return fd;
  ::close(fd);
  return tw::fail(std::move(*refused));
}

// Secures the privileged log folder like the state folder, then opens it without
// following links.
tw::Result<int> secure_log_dir(const std::filesystem::path& folder) {
  if (auto secured = tw_net::windows::ensure_state_dir(folder, folder.parent_path()); !secured) {
    return tw::fail(std::move(secured).error());
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return tw::fail(tw::Error::last_os_error("open " + folder.string()));
  return fd;
}

}  // namespace

void move_aside_if_larger(const std::filesystem::path& file, std::uintmax_t limit) {
  const int dir_fd = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  move_aside_at(dir_fd, file.filename().string(), limit);
  ::close(dir_fd);
}

namespace files {

void move_aside_in(const platform::PrivateDir& dir, const std::string& name, std::uintmax_t limit) {
  move_aside_at(dir.fd(), name, limit);
}

tw::Result<int> open_privileged_log(const std::filesystem::path& folder, const std::string& file_name,
                                    Rotation rotation) {
  auto dir_fd = secure_log_dir(folder);
  if (!dir_fd) return tw::fail(tw::Error("cannot secure " + folder.string() + ": " + dir_fd.error().report()));
  if (rotation == Rotation::NewFile) {
    const std::string previous = file_name + ".1";
    struct stat st {};
    // Only our own regular file is kept as the previous run's; no earlier log is fine.
    if (::fstatat(*dir_fd, file_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid()) {
      ::renameat(*dir_fd, file_name.c_str(), *dir_fd, previous.c_str());
    }
  }
  auto fd = open_privileged_file(*dir_fd, folder / file_name);
  ::close(*dir_fd);
  if (!fd) return tw::fail(tw::Error("cannot open " + (folder / file_name).string() + ": " + fd.error().report()));
  return fd;
}

}  // namespace files
}  // namespace tarnwell::logging
