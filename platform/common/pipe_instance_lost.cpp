#include <string>

#include "platform/pipe.h"

namespace platform {
namespace {

class PipeCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "platform.pipe"; }
  std::string message(int) const override { return "no pipe instance is left to wait on"; }
};

std::error_code instance_lost_kind() {
  static const PipeCategory category;
  return {1, category};
}

}  // namespace

tw::Error instance_lost(const tw::Error& cause) { return tw::Error(cause.report(), instance_lost_kind()); }

bool pipe_instance_lost(const tw::Error& error) { return error.kind() == instance_lost_kind(); }

}  // namespace platform
