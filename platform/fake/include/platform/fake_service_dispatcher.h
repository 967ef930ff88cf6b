#pragma once
// A service manager for tests: the dispatcher call runs the service main on a thread of
// its own and returns when it does; controls are sent by the test; every status report is
// kept; a registration or a report can be made to fail.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/service_dispatcher.h"

namespace platform {

class FakeServiceDispatcher final : public ServiceDispatcher {
 public:
  tw::Status start_dispatcher(const std::string& service_name, ServiceMain main) override;
  tw::Result<StatusHandle> register_control_handler(const std::string& service_name, ControlHandler handler) override;
  tw::Status set_status(StatusHandle handle, const ServiceStatus& status) override;

  // The dispatcher call fails with this system error instead of running the service.
  void fail_dispatcher(std::uint32_t code);
  // The registration fails with this system error.
  void fail_registration(std::uint32_t code);
  // The report of this state fails with this system error.
  void fail_report(std::uint32_t state, std::uint32_t code);

  // Sends a control to the registered handler, as the dispatcher's thread would; none
  // when no handler is registered.
  std::optional<std::uint32_t> control(std::uint32_t code);
  // Waits until a report of `state` was made.
  bool wait_for_state(std::uint32_t state, std::chrono::milliseconds limit);
  std::vector<ServiceStatus> reports() const;
  std::string registered_name() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  ControlHandler handler_;
  std::string name_;
  std::vector<ServiceStatus> reports_;
  std::optional<std::uint32_t> dispatcher_error_;
  std::optional<std::uint32_t> registration_error_;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> report_error_;
};

}  // namespace platform
