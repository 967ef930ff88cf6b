/*
 * Plays the system's side of a service process: it runs the service main, takes its control
 * handler and status reports, and lets a test send controls and wait for states. A run goes from
 * start_dispatcher through register_control_handler to set_status. As start_dispatcher blocks
 * until the service main returns, control and wait_for_state are meant for another thread
 * meanwhile. One mutex guards the state and is released before the main or the handler runs.
 */
#include <thread>

#include "platform/fake_service_dispatcher.h"

namespace platform {

tw::Status FakeServiceDispatcher::start_dispatcher(const std::string& service_name, ServiceMain main) {
  {
    // The lock ends with this block: the service main calls back into methods that take it, and
    // the join would then wait forever.
    std::lock_guard lock(mutex_);
    if (dispatcher_error_) return tw::fail(service_call_error(*dispatcher_error_));
    // Set before the main starts, as registration compares its name with this one.
    name_ = service_name;
  }
  // The manager calls the service main on a thread of its own; the dispatcher call
  // returns once the service main has returned.
  std::thread service([main = std::move(main)] { main({"Tarnwell"}); });
  service.join();
  return {};
}

tw::Result<StatusHandle> FakeServiceDispatcher::register_control_handler(const std::string& service_name,
                                                                       ControlHandler handler) {
  std::lock_guard lock(mutex_);
  if (registration_error_) return tw::fail(service_call_error(*registration_error_));
  if (service_name != name_) return tw::fail(service_call_error(1083));
  handler_ = std::move(handler);
  changed_.notify_all();
  return StatusHandle{1};
}

tw::Status FakeServiceDispatcher::set_status(StatusHandle handle, const ServiceStatus& status) {
  std::lock_guard lock(mutex_);
  if (handle != 1) return tw::fail(service_call_error(6));
  // Refuses reports of the one scripted state. A refused report is not stored, so wait_for_state
  // does not see it.
  if (report_error_ && report_error_->first == status.current_state) {
    return tw::fail(service_call_error(report_error_->second));
  }
  reports_.push_back(status);
  changed_.notify_all();
  return {};
}

void FakeServiceDispatcher::fail_dispatcher(std::uint32_t code) {
  std::lock_guard lock(mutex_);
  dispatcher_error_ = code;
}

void FakeServiceDispatcher::fail_registration(std::uint32_t code) {
  std::lock_guard lock(mutex_);
  registration_error_ = code;
}

void FakeServiceDispatcher::fail_report(std::uint32_t state, std::uint32_t code) {
  std::lock_guard lock(mutex_);
  report_error_ = std::pair(state, code);
}

std::optional<std::uint32_t> FakeServiceDispatcher::control(std::uint32_t code) {
  ControlHandler handler;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the handler runs without the lock, since it may call set_status, which takes
    // it.
    handler = handler_;
  }
  if (!handler) return std::nullopt;
  return handler(code, 0, nullptr);
}

bool FakeServiceDispatcher::wait_for_state(std::uint32_t state, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    // Looks through the whole history, so a state already left still counts.
    for (const auto& r : reports_) {
      if (r.current_state == state) return true;
    }
    return false;
  });
}

std::vector<ServiceStatus> FakeServiceDispatcher::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

std::string FakeServiceDispatcher::registered_name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

}  // namespace platform
