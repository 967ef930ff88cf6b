#include "platform/private_dirs.h"

#include <sys/stat.h>

#include <cerrno>

namespace platform {

tw::Status create_private_dirs(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return tw::fail(tw::Error::last_os_error("create " + partial.string()));
    }
  }
  return {};
}

}  // namespace platform
