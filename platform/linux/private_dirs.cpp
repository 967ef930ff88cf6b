#include "platform/private_dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "platform/fd_io.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

tw::Error belongs_to_another_user(const fs::path& path, uid_t owner) {
  return tw::Error(fmt::format("{} belongs to another user (uid {})", path.string(), owner));
}

// The components of a normalised path ("/", "a", "b"), without empty trailing parts.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const auto& part : path.lexically_normal()) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// How many leading components of `folder` lie above `top`; when `top` is not `folder` or
// one of its ancestors, `folder` alone is checked.
std::size_t unchecked_prefix(const std::vector<fs::path>& folder, const std::vector<fs::path>& top) {
  if (top.empty() || top.size() > folder.size()) return folder.size() - 1;
  for (std::size_t i = 0; i < top.size(); ++i) {
    if (folder[i] != top[i]) return folder.size() - 1;
  }
  return top.size() - 1;
}

// Brings the folder `name` inside `parent` to a real 0700 folder of this user.
tw::Result<int> open_owned_folder(int parent, const std::string& name, const fs::path& path) {
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
    return tw::fail(tw::Error::last_os_error("create " + path.string()));
  }
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return tw::fail(tw::Error::last_os_error("open " + path.string()));
  }
  if (S_ISLNK(st.st_mode)) return tw::fail(tw::Error(path.string() + " is a link, not a folder"));
  if (!S_ISDIR(st.st_mode)) return tw::fail(tw::Error(path.string() + " is not a folder"));
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return tw::fail(tw::Error::last_os_error("open " + path.string()));
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    ::close(fd);
    return tw::fail(belongs_to_another_user(path, st.st_uid));
  }
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    auto failed = tw::Error::last_os_error("narrow " + path.string());
    ::close(fd);
    return tw::fail(std::move(failed));
  }
  return fd;
}

// A folder above the checked part: created when missing, otherwise taken as it is.
tw::Result<int> open_any_folder(int parent, const std::string& name, const fs::path& path) {
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
      return tw::fail(tw::Error::last_os_error("create " + path.string()));
    }
    fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return tw::fail(tw::Error::last_os_error("open " + path.string()));
  return fd;
}

// "<x>.tmp" or "<x>.tmp.<pid>-<n>"; the pid is 0 for the first form.
bool temp_file_name(const std::string& name, pid_t& pid) {
  if (name.size() > 4 && name.ends_with(".tmp")) {
    pid = 0;
    return true;
  }
  const auto mark = name.rfind(".tmp.");
  if (mark == std::string::npos || mark == 0) return false;
  const std::string rest = name.substr(mark + 5);
  const auto dash = rest.find('-');
  if (dash == std::string::npos || dash == 0 || dash + 1 == rest.size()) return false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (i != dash && (rest[i] < '0' || rest[i] > '9')) return false;
  }
  if (dash > 9) return false;
  pid = static_cast<pid_t>(std::stol(rest.substr(0, dash)));
  return true;
}

bool process_is_gone(pid_t pid) { return pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH); }

}  // namespace

tw::Result<PrivateDir> PrivateDir::open(const fs::path& folder_in, const fs::path& top_in) {
  const fs::path folder = folder_in.lexically_normal();
  const auto parts = components(folder);
  if (parts.empty()) return tw::fail(tw::Error("open private folder: empty path"));
  const std::size_t checked_from = unchecked_prefix(parts, components(top_in));

  const bool absolute = parts[0] == "/";
  const std::size_t first = absolute ? 1 : 0;
  fs::path walked = absolute ? "/" : "";
  int parent = ::open(absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return tw::fail(tw::Error::last_os_error("open " + folder.string()));
  if (first >= parts.size()) {
    ::close(parent);
    return tw::fail(tw::Error("open private folder: " + folder.string() + " is the root folder"));
  }
  for (std::size_t i = first; i < parts.size(); ++i) {
    walked /= parts[i];
    const std::string name = parts[i].string();
    auto next = i >= checked_from ? open_owned_folder(parent, name, walked) : open_any_folder(parent, name, walked);
    ::close(parent);
    if (!next) return tw::fail(std::move(next).error());
    parent = *next;
  }
  return PrivateDir(parent, folder);
}

PrivateDir::~PrivateDir() {
  if (fd_ >= 0) ::close(fd_);
}

tw::Result<int> PrivateDir::open_append(const std::string& name) const {
  const fs::path path = path_ / name;
  const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == ELOOP) return tw::fail(tw::Error(path.string() + " is a link, not a file"));
    return tw::fail(tw::Error::last_os_error("open " + path.string()));
  }
  struct stat st {};
  tw::Error refused("");
  if (::fstat(fd, &st) != 0) {
    refused = tw::Error::last_os_error("open " + path.string());
  } else if (!S_ISREG(st.st_mode)) {
    refused = tw::Error(path.string() + " is not a regular file");
  } else if (st.st_uid != ::geteuid()) {
    refused = belongs_to_another_user(path, st.st_uid);
  } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) {
    refused = tw::Error::last_os_error("narrow " + path.string());
  } else {
    return fd;
  }
  ::close(fd);
  return tw::fail(std::move(refused));
}

tw::Status PrivateDir::write_atomically(const std::string& name, std::string_view bytes, const std::string& temp_base,
                                        bool replace) const {
  // The temporary name carries the process and a counter: concurrent writers of one file
  // each move a whole file of their own, and a killed writer's file is known by its pid.
  static std::atomic<unsigned> counter{0};
  const std::string temp = fmt::format("{}.{}-{}", temp_base, ::getpid(), counter.fetch_add(1));
  const fs::path temp_path = path_ / temp;
  const int fd = ::openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return tw::fail(tw::Error::last_os_error("create " + temp_path.string()));
  auto discard = [&](tw::Error error) {
    ::unlinkat(fd_, temp.c_str(), 0);
    return tw::Status(tw::fail(std::move(error)));
  };
  if (auto written = write_all(fd, bytes); !written) {
    ::close(fd);
    return discard(std::move(written).error().context("write " + temp_path.string()));
  }
  if (::fsync(fd) != 0) {
    auto failed = tw::Error::last_os_error("flush " + temp_path.string());
    ::close(fd);
    return discard(std::move(failed));
  }
  ::close(fd);
  const int moved = replace ? ::renameat(fd_, temp.c_str(), fd_, name.c_str())
                            : ::renameat2(fd_, temp.c_str(), fd_, name.c_str(), RENAME_NOREPLACE);
  if (moved != 0) return discard(tw::Error::last_os_error("replace " + (path_ / name).string()));
  return {};
}

std::vector<std::string> PrivateDir::remove_stale_temp_files() const {
  std::vector<std::string> removed;
  const int listing = ::dup(fd_);
  if (listing < 0) return removed;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return removed;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    pid_t pid = 0;
    if (!temp_file_name(name, pid) || pid == ::getpid() || !process_is_gone(pid)) continue;
    struct stat st {};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    stale.push_back(name);
  }
  ::closedir(dir);
  for (const auto& name : stale) {
    if (::unlinkat(fd_, name.c_str(), 0) == 0) removed.push_back(name);
  }
  return removed;
}

tw::Result<std::string> read_regular_file(const fs::path& path, std::size_t limit) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return tw::fail(tw::Error::last_os_error("open " + path.string()));
  auto read = read_regular_fd(fd, path, limit);
  ::close(fd);
  return read;
}

tw::Result<std::string> read_regular_fd(int fd, const fs::path& path, std::size_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return tw::fail(tw::Error::last_os_error("open " + path.string()));
  if (!S_ISREG(st.st_mode)) return tw::fail(tw::Error(path.string() + " is not a regular file"));
  const auto too_large = [&] { return tw::Error(fmt::format("{} is larger than {} bytes", path.string(), limit)); };
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return tw::fail(too_large());
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tw::fail(tw::Error::last_os_error("read " + path.string()));
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > limit) return tw::fail(too_large());  // it grew while being read
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace platform
