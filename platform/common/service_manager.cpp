#include "platform/service_manager.h"

namespace platform {

const char* state_word(ServiceState state) {
  switch (state) {
    case ServiceState::Stopped: return "stopped";
    case ServiceState::StartPending: return "start pending";
    case ServiceState::StopPending: return "stop pending";
    case ServiceState::Running: return "running";
  }
  return "unknown";
}

tw::Error service_call_error(int os_error) {
  return tw::Error::from_os(os_error).context("IO error in winapi call");
}

}  // namespace platform
