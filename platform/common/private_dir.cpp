#include "platform/private_dirs.h"

namespace platform {

tw::Status create_private_dirs(const std::filesystem::path& folder) {
  auto dir = PrivateDir::open(folder);
  if (!dir) return tw::fail(std::move(dir).error());
  return {};
}

}  // namespace platform
