#pragma once
// The process's logger: one text line per record in a log file and, for the privileged
// roles, on standard error too.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "tw/log.h"

namespace tarnwell::logging {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Files larger than this are moved aside when the GUI log is opened.
inline constexpr std::uintmax_t kGuiLogLimit = 4'194'304;

class FileLogger final : public tw::log::Sink {
 public:
  // `fd` is the open log file or -1 for none; the logger owns it.
  FileLogger(int fd, bool echo, Clock clock = std::chrono::system_clock::now);
  ~FileLogger() override;
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

  void write(const tw::log::Record& record) override;
  void flush() override;

 private:
  int fd_;
  bool echo_;
  Clock clock_;
  std::mutex file_mutex_;
};

// Moves `file` to "<file>.1" (replacing an older one) when it is larger than `limit`.
void move_aside_if_larger(const std::filesystem::path& file, std::uintmax_t limit);

// Creates the folder, applies the GUI log size rule, opens the file for appending and
// installs the logger with the level of TARNWELL_DEBUG. Only the first installation in a
// process takes effect. Every failure is silent: the logger then runs without a file.
void install(const std::filesystem::path& folder, const std::string& file_name, bool echo,
             Clock clock = std::chrono::system_clock::now);

// The GUI's log: logs/tarnwell.log in the data folder, no echo.
void init_gui();

// A privileged role's log "<name>.log" in the fixed log folder, echoed to standard error;
// the previous run's file is kept as "<name>.log.1".
void init_privileged(std::string_view name);
// As init_privileged, in another folder (tests).
void init_privileged_in(const std::filesystem::path& folder, std::string_view name);

}  // namespace tarnwell::logging
