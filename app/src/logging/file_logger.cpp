#include "logging/file_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "platform/fd_io.h"
#include "platform/known_folders.h"
#include "store/data_dir.h"
#include "tw/result.h"
#include "tw_net/windows/state_dir.h"

namespace tarnwell::logging {
namespace {

// Log writes fail silently: the process goes on and logs what it can.
void write_all(int fd, std::string_view bytes) { (void)platform::write_all(fd, bytes); }

int open_for_append(int dir_fd, const std::string& name) {
  // O_NOFOLLOW: a link planted in the log folder must not redirect the log.
  return ::openat(dir_fd, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
}

void install_logger(int fd, bool echo, Clock clock) {
  tw::log::install(std::make_unique<FileLogger>(fd, echo, std::move(clock)),
                   tw::log::level_from_environment());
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
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error || size <= limit) return;
  std::filesystem::rename(file, file.string() + ".1", error);
}

void install(const std::filesystem::path& folder, const std::string& file_name, bool echo, Clock clock) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  move_aside_if_larger(folder / file_name, kGuiLogLimit);
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int fd = dir_fd >= 0 ? open_for_append(dir_fd, file_name) : -1;
  if (dir_fd >= 0) ::close(dir_fd);
  install_logger(fd, echo, std::move(clock));
}

void init_gui() { install(store::data_dir() / "logs", "tarnwell.log", false); }

void init_privileged(std::string_view name) { init_privileged_in(platform::privileged_log_dir(), name); }

void init_privileged_in(const std::filesystem::path& folder, std::string_view name) {
  auto dir_fd = secure_log_dir(folder);
  if (!dir_fd) {
    const std::string text = "cannot secure " + folder.string() + ": " + dir_fd.error().report() +
                             "; logging to stderr only\n";
    write_all(STDERR_FILENO, text);
    install_logger(-1, true, std::chrono::system_clock::now);
    return;
  }
  const std::string file_name = std::string(name) + ".log";
  const std::string previous = file_name + ".1";
  ::renameat(*dir_fd, file_name.c_str(), *dir_fd, previous.c_str());  // no earlier log is fine
  const int fd = open_for_append(*dir_fd, file_name);
  ::close(*dir_fd);
  install_logger(fd, true, std::chrono::system_clock::now);
}

}  // namespace tarnwell::logging
