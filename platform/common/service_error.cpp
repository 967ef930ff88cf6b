#include <string>

#include "platform/service_dispatcher.h"

namespace platform {
namespace {

class ServiceErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "service manager"; }
  std::string message(int code) const override {
    switch (code) {
      case 5: return "Access is denied. (os error 5)";
      case 6: return "The handle is invalid. (os error 6)";
      case 87: return "The parameter is incorrect. (os error 87)";
      case 1063:
        return "The service process could not connect to the service controller. (os error 1063)";
      case 1083:
        return "The executable program that this service is configured to run in does not implement the "
               "service. (os error 1083)";
      default: return "Unknown error (os error " + std::to_string(code) + ")";
    }
  }
};

}  // namespace

const std::error_category& service_error_category() {
  static const ServiceErrorCategory category;
  return category;
}

tw::Error service_call_error(std::uint32_t code) {
  const std::error_code kind(static_cast<int>(code), service_error_category());
  return tw::Error(kind.message(), kind).context("IO error in winapi call");
}

std::uint32_t service_error_code(const tw::Error& error) {
  if (error.kind().category() != service_error_category()) return 0;
  return static_cast<std::uint32_t>(error.kind().value());
}

}  // namespace platform
