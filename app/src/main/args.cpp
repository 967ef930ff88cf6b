#include "main/args.h"

#include <cerrno>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>

namespace tarnwell::main {

std::optional<std::string> arg_after(Args args, std::string_view name) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name) {
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> parse_u32(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

Role role_of(Args args) {
  if (args.empty()) return Role::Gui;
  const std::string& first = args[0];
  if (first == "--helper") return Role::Helper;
  if (first == "--service") return Role::Service;
  if (first == "--cleanup") return Role::Cleanup;
  if (first == "--install-service") return Role::InstallService;
  if (first == "--uninstall-service") return Role::UninstallService;
  if (first == "--selftest-connect") return Role::SelftestConnect;
  return Role::Gui;
}

std::optional<ScreenshotOptions> LaunchOptions::screenshot_options() const {
  if (!screenshot) return std::nullopt;
  return ScreenshotOptions{*screenshot, screen, state_connected, live};
}

std::variant<float, UsageError> parse_float(std::string_view text) {
  if (text.empty()) return UsageError{"cannot parse float from empty string"};
  // The number reader accepts an optional sign, digits with one point, an exponent, and
  // the words inf, infinity and nan.
  std::string_view body = text;
  if (body.starts_with('+') || body.starts_with('-')) body.remove_prefix(1);
  float value = 0;
  const auto [end, error] = std::from_chars(text.data() + (text[0] == '+' ? 1 : 0),
                                            text.data() + text.size(), value);
  const bool whole = end == text.data() + text.size();
  if (body.empty() || !whole || (error != std::errc() && error != std::errc::result_out_of_range) ||
      body.starts_with('+') || body.starts_with('-')) {
    return UsageError{"invalid float literal"};
  }
  if (error == std::errc::result_out_of_range) {
    // Out of float range: too large becomes infinity, too small zero, as the reader rounds.
    const double wide = std::strtod(std::string(text).c_str(), nullptr);
    value = std::fabs(wide) > FLT_MAX ? static_cast<float>(std::copysign(HUGE_VAL, wide))
                                      : static_cast<float>(wide);
  }
  return value;
}

GuiParse parse_gui_options(Args args) {
  LaunchOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") return PrintHelp{};
    if (arg == "--version") return PrintVersion{};
    if (arg == "--live") {
      options.live = true;
      continue;
    }
    const bool takes_value = arg == "--screenshot" || arg == "--screen" || arg == "--width" ||
                             arg == "--height" || arg == "--lang" || arg == "--state" ||
                             arg == "--chrome" || arg == "--theme";
    if (!takes_value) return UsageError{"unknown argument " + arg};
    if (i + 1 >= args.size()) return UsageError{arg + " needs a value"};
    const std::string& value = args[++i];
    if (arg == "--screenshot") {
      options.screenshot = value;
    } else if (arg == "--screen") {
      options.screen = value;
    } else if (arg == "--width" || arg == "--height") {
      auto number = parse_float(value);
      if (auto* error = std::get_if<UsageError>(&number)) return *error;
      (arg == "--width" ? options.width : options.height) = std::get<float>(number);
    } else if (arg == "--lang") {
      options.language = value == "en"   ? std::optional(Language::English)
                         : value == "ru" ? std::optional(Language::Russian)
                                         : std::nullopt;
    } else if (arg == "--state") {
      options.state_connected = value == "connected";
    } else if (arg == "--chrome") {
      options.chrome_kind = value == "windows"                    ? ChromeKind::Windows
                            : (value == "mac" || value == "macos") ? ChromeKind::Mac
                                                                   : ChromeKind::Linux;
    } else if (arg == "--theme") {
      options.dark = value == "dark";
    }
  }
  return options;
}

}  // namespace tarnwell::main
