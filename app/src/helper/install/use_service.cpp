/*
 * Decides whether the app may use the service, and supplies its address and the installer's
 * command line. A process-wide atomic flag and an environment variable can each rule the service
 * out.
 */
#include "helper/install/use_service.h"

#include <atomic>
#include <cstdlib>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace tarnwell::helper::service::win {
namespace {

std::atomic<bool> use_service_flag{true};

}  // namespace

// Returns the previous value, so a caller can put it back later.
bool set_use_service(bool use) { return use_service_flag.exchange(use); }

bool service_allowed() {
  if (!use_service_flag.load()) return false;
  // Only the variable's presence counts, so "0" disables the service too.
  return std::getenv("TARNWELL_NO_SERVICE") == nullptr;
}

std::string service_address() { return R"(pipe:\\.\pipe\tarnwelld)"; }

std::vector<std::string> install_args(std::optional<std::uint32_t> owner_uid) {
  std::vector<std::string> args{"--install-service"};
  if (owner_uid) {
    args.push_back("--owner-uid");
    args.push_back(std::to_string(*owner_uid));
  }
  return args;
}

std::vector<std::string> install_args() {
#if defined(_WIN32)
  return install_args(std::nullopt);
#else
  return install_args(static_cast<std::uint32_t>(::getuid()));
#endif
}

}  // namespace tarnwell::helper::service::win
