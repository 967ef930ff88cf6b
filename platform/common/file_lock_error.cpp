#include <string>

#include "platform/file_lock.h"

namespace platform {
namespace {

class LockCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "platform.file_lock"; }
  std::string message(int) const override { return "the lock is held by another handle"; }
};

}  // namespace

std::error_code lock_held_elsewhere() {
  static const LockCategory category;
  return {1, category};
}

}  // namespace platform
