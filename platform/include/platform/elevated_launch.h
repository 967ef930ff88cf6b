#pragma once
// Starting a program with administrator rights. On Windows the shell shows the elevation
// prompt; here the prompt is simulated: the program is started directly, its one command-line
// text split back into arguments by the Windows rules, so quoting bugs show here too.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tw/error.h"

namespace platform {

// How a child ended: its exit code, or none when the system could not tell.
struct ChildExit {
  std::optional<std::int32_t> code;
  bool operator==(const ChildExit&) const = default;
};

// A started child. Dropping it closes the handle and leaves the process alone.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Does not wait: how the child ended, or nothing while it runs.
  virtual std::optional<ChildExit> try_wait() = 0;
  // Waits without limit.
  virtual ChildExit wait() = 0;
};

struct LaunchError {
  bool declined = false;  // the user refused the prompt
  tw::Error error{"launch failed"};
};

class ElevatedLauncher {
 public:
  virtual ~ElevatedLauncher() = default;
  // Starts `executable` with `parameters` (one command-line text, quoted as Windows programs
  // expect) and a hidden window. Blocks while the prompt is shown.
  virtual std::expected<std::unique_ptr<ChildProcess>, LaunchError> launch(const std::filesystem::path& executable,
                                                                           const std::string& parameters) = 0;
};

// The system's launcher.
ElevatedLauncher& system_elevated_launcher();

// The path of the running executable as the system reports it, or the OS error.
std::expected<std::filesystem::path, tw::Error> running_executable();

// A command-line parameter text split into arguments as CommandLineToArgvW and the C
// runtime of Windows programs split the arguments after the program name.
std::vector<std::string> split_command_line(std::string_view parameters);

// One argument as it must stand in a Windows command line so that split_command_line (and
// CommandLineToArgvW) gives it back unchanged: as it is when it is not empty and holds no
// space, tab, line feed, vertical tab or double quote, else quoted with its backslashes
// before a quote and at the end doubled. Both the elevated launch and the service
// manager's command line are built with it.
std::string quote_arg(std::string_view arg);

}  // namespace platform
