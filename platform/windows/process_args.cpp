#include "platform/process_args.h"

#include <windows.h>
#include <shellapi.h>

#include "file_support.h"

namespace platform {

std::vector<std::string> process_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    // No memory to split the line: the runtime's own split is the best there is.
    return argc <= 1 ? std::vector<std::string>() : std::vector<std::string>(argv + 1, argv + argc);
  }
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) out.push_back(win::to_utf8(wide[i]));
  ::LocalFree(wide);
  return out;
}

}  // namespace platform
