#include "platform/process_args.h"

namespace platform {

// The bytes as the caller passed them; the program reads them as UTF-8.
std::vector<std::string> process_arguments(int argc, char** argv) {
  if (argc <= 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace platform
