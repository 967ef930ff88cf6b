#pragma once
// An in-memory service manager for tests. Entries live in this object; a test scripts how a
// started or stopped service moves through its states (with delays measured on the steady
// clock), which calls fail with which system error, and reads back every call made.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/service_manager.h"

namespace platform {

class FakeServiceManager final : public ServiceManager {
 public:
  // How the service behaves after start and after the stop control.
  struct Behaviour {
    std::chrono::milliseconds start_delay{0};  // start pending for this long, then running
    bool stops_after_start = false;            // start pending, then stopped instead of running
    std::chrono::milliseconds stop_delay{0};   // stop pending for this long, then stopped
    bool ignores_stop = false;                 // the stop control changes nothing
  };

  struct Entry {
    ServiceConfig config;
    std::optional<std::string> description;
    std::optional<FailureActions> failure_actions;
  };

  FakeServiceManager();
  ~FakeServiceManager() override;

  tw::Result<std::unique_ptr<ServiceManagerConnection>> connect(ManagerAccess access) override;

  // Registers `name` in `state`, as a previous install would have left it; a pending state
  // moves on after the delay of the behaviour set before.
  void add_service(const std::string& name, ServiceConfig config, ServiceState state);
  void set_behaviour(Behaviour behaviour);
  // Calls named "connect", "open", "create", "query_status", "start", "send_stop",
  // "change_config", "set_description", "set_failure_actions", "remove" fail with
  // `os_error` from now on.
  void fail(const std::string& call, int os_error);

  std::optional<Entry> entry(const std::string& name) const;
  std::optional<ServiceState> state(const std::string& name) const;
  // Every call in order: "connect 0x3", "open Tarnwell 0x10036", "query_status", "start", …
  std::vector<std::string> calls() const;
  // Handles open now (connections and services).
  int open_handles() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace platform
