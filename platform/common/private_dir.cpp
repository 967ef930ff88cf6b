#include "platform/private_dirs.h"

#include <utility>

namespace platform {

// The handle is the platform's (a descriptor, or a Win32 handle as an int); -1 is none.
PrivateDir::PrivateDir(PrivateDir&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

PrivateDir& PrivateDir::operator=(PrivateDir&& other) noexcept {
  std::swap(fd_, other.fd_);
  std::swap(path_, other.path_);
  return *this;
}

tw::Status create_private_dirs(const std::filesystem::path& folder) {
  auto dir = PrivateDir::open(folder);
  if (!dir) return tw::fail(std::move(dir).error());
  return {};
}

}  // namespace platform
