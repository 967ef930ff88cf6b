#include "platform/elevated_launch.h"

namespace platform {

std::string quote_arg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      out.append(2 * backslashes + 1, '\\');
      out.push_back('"');
      backslashes = 0;
    } else {
      out.append(backslashes, '\\');
      out.push_back(c);
      backslashes = 0;
    }
  }
  // Backslashes before the closing quote are doubled so that it stays a delimiter.
  out.append(2 * backslashes, '\\');
  out.push_back('"');
  return out;
}

}  // namespace platform
