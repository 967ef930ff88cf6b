#pragma once
// The process's arguments as UTF-8 texts, without the program name. On Windows the
// arguments that main() receives are in the ANSI code page, which cannot hold every name
// (a path under "C:\Users\Иван"): there the list is split from the UTF-16 command line.

#include <string>
#include <vector>

namespace platform {

// `argc` and `argv` as main() received them; Windows reads its own command line instead.
std::vector<std::string> process_arguments(int argc, char** argv);

}  // namespace platform
