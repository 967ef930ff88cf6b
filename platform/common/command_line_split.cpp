#include "platform/elevated_launch.h"

namespace platform {

// The rules of the Microsoft C runtime: white space (space, tab) outside quotes ends an
// argument; 2n backslashes before a quote give n backslashes and the quote opens or closes
// a quoted part; 2n+1 backslashes before a quote give n backslashes and a literal quote;
// backslashes not before a quote are literal; inside quotes, "" is a literal quote.
std::vector<std::string> split_command_line(std::string_view s) {
  std::vector<std::string> args;
  std::string current;
  bool in_arg = false;
  bool quoted = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\\') {
      std::size_t j = i;
      while (j < s.size() && s[j] == '\\') ++j;
      const std::size_t run = j - i;
      in_arg = true;
      if (j < s.size() && s[j] == '"') {
        current.append(run / 2, '\\');
        if (run % 2 == 1) {
          current.push_back('"');
          i = j + 1;
        } else {
          i = j;  // the quote is a delimiter: handled next round
        }
      } else {
        current.append(run, '\\');
        i = j;
      }
      continue;
    }
    if (c == '"') {
      in_arg = true;
      if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
        current.push_back('"');
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    if ((c == ' ' || c == '\t') && !quoted) {
      if (in_arg) {
        args.push_back(std::move(current));
        current.clear();
        in_arg = false;
      }
      ++i;
      continue;
    }
    current.push_back(c);
    in_arg = true;
    ++i;
  }
  if (in_arg) args.push_back(std::move(current));
  return args;
}

}  // namespace platform
