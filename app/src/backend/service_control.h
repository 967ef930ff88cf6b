#pragma once
// What the backend asks of the tunnel service: whether it is installed, and the elevated
// run of the program's own executable that installs or removes it.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "tw/error.h"

namespace tarnwell::backend {

// Why an elevated run did not succeed: the user declined the prompt (no error value), or
// any other failure.
struct ElevatedRunError {
  bool declined = false;
  tw::Error error{""};
};
using ElevatedRunResult = std::expected<void, ElevatedRunError>;

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  // True when the service exists and answers a status query; false on any error.
  virtual bool installed() = 0;
  // Runs the own executable elevated with `args` and waits for it; success on exit code 0.
  // Blocking: run it on the blocking pool.
  virtual ElevatedRunResult run_elevated_wait(std::vector<std::string> args) = 0;
};

// The machine's service manager, and the elevated run of the own executable.
std::shared_ptr<ServiceControl> system_service_control();

}  // namespace tarnwell::backend
