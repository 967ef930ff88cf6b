#pragma once
// The process's logger: one text line per record in a log file and, for the privileged
// roles, on standard error too.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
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

// Moves `file` to "<file>.1" (replacing an older one) when it is a regular file larger
// than `limit`.
void move_aside_if_larger(const std::filesystem::path& file, std::uintmax_t limit);

// Secures the folder as a private folder of the user, checked from `owned_from` (the
// folder itself when empty) down: created 0700, a wider one narrowed, another user's
// refused. Then applies the GUI log size rule, opens the file for appending (0600, a
// regular file of the user, never through a link) and installs the logger with the level
// of TARNWELL_DEBUG. Only the first installation in a process takes effect. When the
// folder or the file cannot be used, one line on standard error says why and the logger
// writes to standard error instead.
void install(const std::filesystem::path& folder, const std::string& file_name, bool echo,
             Clock clock = std::chrono::system_clock::now, const std::filesystem::path& owned_from = {});

// The GUI's log: logs/tarnwell.log in the data folder, no echo.
void init_gui();

// Whether a privileged role starts a new file, keeping the previous run's as "<name>.log.1".
enum class Rotation { NewFile, Append };

// A privileged role's log "<name>.log" in the fixed log folder, echoed to standard error.
void init_privileged(std::string_view name, Rotation rotation = Rotation::NewFile);
// As init_privileged, in another folder (tests).
void init_privileged_in(const std::filesystem::path& folder, std::string_view name,
                        Rotation rotation = Rotation::NewFile);

// The file the installed logger writes, or why it writes none; both empty before a
// logger was installed.
struct LogFileInUse {
  std::optional<std::filesystem::path> path;
  std::optional<std::string> unavailable;
};
LogFileInUse log_file_in_use();

}  // namespace tarnwell::logging
