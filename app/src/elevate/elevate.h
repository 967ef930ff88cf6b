#pragma once
// Starting our own executable again with administrator rights: the per-connection helper
// (without waiting) and the service installer (waiting for its exit). The caller runs these
// on a blocking pool: they block while the prompt is shown and, for the installer, until
// the child exits.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/elevated_launch.h"
#include "tw/error.h"
#include "tw/result.h"

namespace tarnwell::elevate {

// A refused prompt is told apart from every other failure by its kind.
struct ElevationError {
  enum class Kind { Declined, Failed };
  Kind kind = Kind::Failed;
  tw::Error error{"administrator permission was not granted"};

  static ElevationError declined() { return {Kind::Declined, tw::Error("administrator permission was not granted")}; }
  static ElevationError failed(tw::Error e) { return {Kind::Failed, std::move(e)}; }
  bool is_declined() const { return kind == Kind::Declined; }
  // "administrator permission was not granted", or the failure's whole chain.
  std::string text() const { return error.report(); }
};

using Child = std::unique_ptr<platform::ChildProcess>;

// The path of the running executable, canonical where it can be, without the long-path
// prefix; the error carries the context "locate own executable".
tw::Result<std::filesystem::path> own_exe();
// The prefix rule alone: \\?\UNC\x becomes \\x, \\?\C:... loses \\?\, anything else stays.
std::string strip_long_path_prefix(std::string path);

// Runs the own executable elevated with `args` and waits for it: success for exit code 0.
// A code that cannot be read is a failure, never taken for 0.
std::expected<void, ElevationError> run_elevated_wait(std::vector<std::string> args,
                                                      platform::ElevatedLauncher& launcher =
                                                          platform::system_elevated_launcher());
// Runs the own executable elevated with `args`; the caller owns the child's handle.
std::expected<Child, ElevationError> run_elevated_nowait(std::vector<std::string> args,
                                                         platform::ElevatedLauncher& launcher =
                                                             platform::system_elevated_launcher());

// The text as UTF-16 code units with one terminating 0 (U+FFFD for bytes that are not UTF-8).
std::u16string to_wide_nul(std::string_view text);

}  // namespace tarnwell::elevate

namespace tarnwell::helper::service::win {

// One argument as it must appear in a command line so that Windows splits it back unchanged
// (the platform's quoting, which the service manager's command line shares).
using platform::quote_arg;
// The arguments quoted and joined with single spaces.
std::string join_args(const std::vector<std::string>& args);

// Starts `executable` elevated, with a hidden window.
std::expected<elevate::Child, elevate::ElevationError> run_elevated(
    const std::filesystem::path& executable, const std::vector<std::string>& args,
    platform::ElevatedLauncher& launcher = platform::system_elevated_launcher());

// Waits without limit; the exit code, or none when it cannot be read.
std::optional<std::int32_t> wait_child(platform::ChildProcess& child);
// Does not wait: nothing while the child runs, else how it ended.
std::optional<platform::ChildExit> try_wait_child(platform::ChildProcess& child);

}  // namespace tarnwell::helper::service::win
