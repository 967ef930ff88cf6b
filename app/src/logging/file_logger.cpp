#include "logging/file_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "platform/fd_io.h"
#include "platform/known_folders.h"
#include "platform/private_dirs.h"
#include "store/data_dir.h"
#include "tw/result.h"
#include "tw_net/windows/state_dir.h"

namespace tarnwell::logging {
namespace {

// Log writes fail silently: the process goes on and logs what it can.
void write_all(int fd, std::string_view bytes) { (void)platform::write_all(fd, bytes); }

// What the installed logger writes to; part of the one logger of the process.
std::mutex g_in_use_mutex;
LogFileInUse g_in_use;

void install_logger(int fd, bool echo, Clock clock, LogFileInUse in_use) {
  if (tw::log::install(std::make_unique<FileLogger>(fd, echo, std::move(clock)), tw::log::level_from_environment())) {
    std::lock_guard lock(g_in_use_mutex);
    g_in_use = std::move(in_use);
  }
}

// The logger without a file: the reason goes to standard error, and so does every line.
void install_without_file(const std::string& reason, Clock clock) {
  write_all(STDERR_FILENO, reason + "; logging to stderr only\n");
  install_logger(-1, true, std::move(clock), LogFileInUse{std::nullopt, reason});
}

void move_aside_in(int dir_fd, const std::string& name, std::uintmax_t limit) {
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

FileLogger::FileLogger(int fd, bool echo, Clock clock) : fd_(fd), echo_(echo), clock_(std::move(clock)) {}

FileLogger::~FileLogger() {
  if (fd_ >= 0) ::close(fd_);
}

void FileLogger::write(const tw::log::Record& record) {
  const std::string line = tw::log::format_line(clock_(), record.level, record.target, record.message);
  if (echo_) write_all(STDERR_FILENO, line);
  std::lock_guard lock(file_mutex_);
  if (fd_ >= 0) write_all(fd_, line);
}

void FileLogger::flush() { std::lock_guard lock(file_mutex_); }

void move_aside_if_larger(const std::filesystem::path& file, std::uintmax_t limit) {
  const int dir_fd = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  move_aside_in(dir_fd, file.filename().string(), limit);
  ::close(dir_fd);
}

void install(const std::filesystem::path& folder, const std::string& file_name, bool echo, Clock clock,
             const std::filesystem::path& owned_from) {
  auto dir = platform::PrivateDir::open(folder, owned_from.empty() ? folder : owned_from);
  if (!dir) {
    install_without_file("cannot use " + folder.string() + ": " + dir.error().report(), std::move(clock));
    return;
  }
  move_aside_in(dir->fd(), file_name, kGuiLogLimit);
  auto fd = dir->open_append(file_name);
  if (!fd) {
    install_without_file("cannot open " + (folder / file_name).string() + ": " + fd.error().report(), std::move(clock));
    return;
  }
  install_logger(*fd, echo, std::move(clock), LogFileInUse{folder / file_name, std::nullopt});
}

void init_gui() {
  const auto data = store::data_dir();
  install(data / "logs", "tarnwell.log", false, std::chrono::system_clock::now, data);
}

void init_privileged(std::string_view name, Rotation rotation) {
  init_privileged_in(platform::privileged_log_dir(), name, rotation);
}

void init_privileged_in(const std::filesystem::path& folder, std::string_view name, Rotation rotation) {
  auto dir_fd = secure_log_dir(folder);
  if (!dir_fd) {
    install_without_file("cannot secure " + folder.string() + ": " + dir_fd.error().report(),
                         std::chrono::system_clock::now);
    return;
  }
  const std::string file_name = std::string(name) + ".log";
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
  if (!fd) {
    install_without_file("cannot open " + (folder / file_name).string() + ": " + fd.error().report(),
                         std::chrono::system_clock::now);
    return;
  }
  install_logger(*fd, true, std::chrono::system_clock::now, LogFileInUse{folder / file_name, std::nullopt});
}

LogFileInUse log_file_in_use() {
  std::lock_guard lock(g_in_use_mutex);
  return g_in_use;
}

}  // namespace tarnwell::logging
