#pragma once
// The command line: which role the process plays and the GUI's launch options.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "version.h"

namespace tarnwell::main {

using ::tarnwell::kVersion;
inline constexpr std::string_view kHelpLine =
    "tarnwell [--screenshot OUT.png --screen "
    "home|servers|account|devices|payment|redeem|support|ticket|newticket|bypass|route|picker|login "
    "--width W --height H --lang en|ru --state connected --chrome windows|linux|macos --theme "
    "light|dark]\n";

using Args = std::span<const std::string>;

// The value after the first occurrence of `name`; nothing when the name is absent or last.
std::optional<std::string> arg_after(Args args, std::string_view name);
// One optional leading "+", then decimal digits, no overflow; anything else is nothing.
std::optional<std::uint32_t> parse_u32(const std::optional<std::string>& text);

enum class Role { Helper, Service, Cleanup, InstallService, UninstallService, SelftestConnect, Gui };
// Chosen by the first argument alone, matched exactly.
Role role_of(Args args);

enum class ChromeKind { Windows = 0, Mac = 1, Linux = 2 };
enum class Language { English, Russian };

struct ScreenshotOptions {
  std::string path;
  std::string screen;
  bool state_connected = false;
  bool live = false;
};

struct LaunchOptions {
  std::optional<std::string> screenshot;
  std::string screen = "home";
  float width = 1120;
  float height = 760;
  std::optional<Language> language;
  bool state_connected = false;
  ChromeKind chrome_kind = ChromeKind::Windows;
  bool dark = false;
  bool live = false;

  // Present only in screenshot mode.
  std::optional<ScreenshotOptions> screenshot_options() const;
};

struct PrintHelp {};
struct PrintVersion {};
struct UsageError {
  std::string text;
};
using GuiParse = std::variant<LaunchOptions, PrintHelp, PrintVersion, UsageError>;

// Walks the GUI options in order; --help, -h and --version act where they are met.
GuiParse parse_gui_options(Args args);

// A 32-bit float from decimal text, with the wording of the number reader's errors.
std::variant<float, UsageError> parse_float(std::string_view text);

}  // namespace tarnwell::main
