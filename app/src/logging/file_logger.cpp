#include "logging/file_logger.h"

#include <unistd.h>

#include <memory>

#include "log_files.h"
#include "platform/fd_io.h"
#include "platform/known_folders.h"
#include "platform/private_dirs.h"
#include "store/data_dir.h"
#include "tw/result.h"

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

void install(const std::filesystem::path& folder, const std::string& file_name, bool echo, Clock clock,
             const std::filesystem::path& owned_from) {
  auto dir = platform::PrivateDir::open(folder, owned_from.empty() ? folder : owned_from);
  if (!dir) {
    install_without_file("cannot use " + folder.string() + ": " + dir.error().report(), std::move(clock));
    return;
  }
  files::move_aside_in(*dir, file_name, kGuiLogLimit);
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
  const std::string file_name = std::string(name) + ".log";
  auto fd = files::open_privileged_log(folder, file_name, rotation);
  if (!fd) {
    install_without_file(fd.error().report(), std::chrono::system_clock::now);
    return;
  }
  install_logger(*fd, true, std::chrono::system_clock::now, LogFileInUse{folder / file_name, std::nullopt});
}

LogFileInUse log_file_in_use() {
  std::lock_guard lock(g_in_use_mutex);
  return g_in_use;
}

}  // namespace tarnwell::logging
