/*
 * Simulates a service manager in memory, with scripted errors, delays and access checks. connect
 * gives a connection, open or create on it gives a service handle, and all of them work on one
 * shared state under one mutex; that state lives as long as the manager or a handle does. State
 * changes need no timer: start and stop note the next state and its time, and later calls that
 * look at the state apply the move once it is due. Calls made through connections and handles are
 * logged, the test's own setters and getters are not.
 */
#include "platform/fake_service_manager.h"

#include <cerrno>

#include <fmt/format.h>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// The Windows access bits each call needs.
constexpr std::uint32_t kQuery = 0x4;
constexpr std::uint32_t kChangeConfig = 0x2;
constexpr std::uint32_t kStart = 0x10;
constexpr std::uint32_t kStop = 0x20;
constexpr std::uint32_t kDelete = 0x10000;
// Tested against a connection's mask, while the rights above apply to service handles, so sharing
// 0x2 with kChangeConfig is no clash.
constexpr std::uint32_t kCreateService = 0x2;

}  // namespace

// State shared by the manager and its handles. The functions here take no lock; the caller holds
// the mutex.
struct FakeServiceManager::Shared {
  // Held by shared pointer, so handles keep a service that has left the map.
  struct Service {
    Entry entry;
    ServiceState state = ServiceState::Stopped;
    // A move in progress: the state it reaches and when.
    std::optional<ServiceState> next;
    // Has meaning while next is set.
    Clock::time_point next_at;
    // Tells other handles to the same service that it is gone; their calls then get ENOENT.
    bool removed = false;
  };

  mutable std::mutex mutex;
  std::map<std::string, std::shared_ptr<Service>> services;
  Behaviour behaviour;
  // Error code by call name. An entry stays, so later calls of that name keep failing.
  std::map<std::string, int> failures;
  std::vector<std::string> calls;
  // Raised by connect, open and create, lowered by the destructors of connections and service
  // handles.
  int open_handles = 0;

  // Records the call; the scripted error when it is to fail.
  std::optional<tw::Error> call(const std::string& name, const std::string& line) {
    // Logged first, so calls that fail are in the list as well.
    calls.push_back(line);
    auto it = failures.find(name);
    if (it == failures.end()) return std::nullopt;
    return service_call_error(it->second);
  }

  static void advance(Service& service) {
    // With a start delay of 50 ms, a look after 20 ms still finds StartPending and one after 60 ms
    // finds Running. Clearing next keeps the move from being applied again.
    if (service.next && Clock::now() >= service.next_at) {
      service.state = *service.next;
      service.next.reset();
    }
  }
};

namespace {

using Shared = FakeServiceManager::Shared;

class FakeService final : public ServiceHandle {
 public:
  // The creator holds the mutex and counts the handle itself. The destructor takes the mutex, so a
  // handle must not be dropped while it is held.
  FakeService(std::shared_ptr<Shared> shared, std::shared_ptr<Shared::Service> service, std::uint32_t access)
      : shared_(std::move(shared)), service_(std::move(service)), access_(access) {}
  ~FakeService() override {
    std::lock_guard lock(shared_->mutex);
    --shared_->open_handles;
  }

  tw::Result<ServiceState> query_status() override {
    std::lock_guard lock(shared_->mutex);
    if (auto error = check("query_status", kQuery)) return tw::fail(*error);
    Shared::advance(*service_);
    return service_->state;
  }

  tw::Status start() override {
    std::lock_guard lock(shared_->mutex);
    if (auto error = check("start", kStart)) return tw::fail(*error);
    // Settles a stop that is due; otherwise a start after it would be refused.
    Shared::advance(*service_);
    // Pending states are refused too, not just Running.
    if (service_->state != ServiceState::Stopped) return tw::fail(service_call_error(EALREADY));
    const FakeServiceManager::Behaviour& b = shared_->behaviour;
    service_->state = ServiceState::StartPending;
    // stops_after_start leads from StartPending straight to Stopped, without Running in between.
    service_->next = b.stops_after_start ? ServiceState::Stopped : ServiceState::Running;
    service_->next_at = Clock::now() + b.start_delay;
    // With a zero delay the move is complete before this call returns.
    Shared::advance(*service_);
    return {};
  }

  tw::Status send_stop() override {
    std::lock_guard lock(shared_->mutex);
    if (auto error = check("send_stop", kStop)) return tw::fail(*error);
    Shared::advance(*service_);
    if (service_->state == ServiceState::Stopped) return tw::fail(service_call_error(ESRCH));
    const FakeServiceManager::Behaviour& b = shared_->behaviour;
    // Accepted but without effect: the service keeps its state and any move in progress.
    if (b.ignores_stop) return {};
    // Replaces a move in progress: a stop during StartPending ends in Stopped, and the start is
    // dropped.
    service_->state = ServiceState::StopPending;
    service_->next = ServiceState::Stopped;
    service_->next_at = Clock::now() + b.stop_delay;
    Shared::advance(*service_);
    return {};
  }

  tw::Status change_config(const ServiceConfig& config) override {
    std::lock_guard lock(shared_->mutex);
    if (auto error = check("change_config", kChangeConfig)) return tw::fail(*error);
    service_->entry.config = config;
    return {};
  }

  tw::Status set_description(const std::string& description) override {
    std::lock_guard lock(shared_->mutex);
    if (auto error = check("set_description", kChangeConfig)) return tw::fail(*error);
    service_->entry.description = description;
    return {};
  }

  tw::Status set_failure_actions(const FailureActions& actions) override {
    std::lock_guard lock(shared_->mutex);
    if (auto error = check("set_failure_actions", kChangeConfig)) return tw::fail(*error);
    service_->entry.failure_actions = actions;
    return {};
  }

  tw::Status remove() override {
    std::lock_guard lock(shared_->mutex);
    if (auto error = check("remove", kDelete)) return tw::fail(*error);
    // Searched by identity, as the handle does not know its name; another service now under the
    // same name is left alone.
    for (auto it = shared_->services.begin(); it != shared_->services.end(); ++it) {
      if (it->second == service_) {
        shared_->services.erase(it);
        // Erasing invalidated the iterator, so the loop must end here.
        break;
      }
    }
    service_->removed = true;
    return {};
  }

 private:
  // Under the lock: records the call and refuses it when scripted to fail, when the entry
  // was deleted or when the handle lacks the access.
  std::optional<tw::Error> check(const std::string& name, std::uint32_t needed) {
    // The scripted error comes first, then ENOENT, then EACCES.
    if (auto error = shared_->call(name, name)) return error;
    if (service_->removed) return service_call_error(ENOENT);
    // The needed bits must all be present: a handle opened with 0x4 may query but gets EACCES on
    // start.
    if ((access_ & needed) != needed) return service_call_error(EACCES);
    return std::nullopt;
  }

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Shared::Service> service_;
  std::uint32_t access_;
};

class FakeConnection final : public ServiceManagerConnection {
 public:
  FakeConnection(std::shared_ptr<Shared> shared, std::uint32_t access) : shared_(std::move(shared)), access_(access) {}
  ~FakeConnection() override {
    std::lock_guard lock(shared_->mutex);
    --shared_->open_handles;
  }

  tw::Result<std::unique_ptr<ServiceHandle>> open(const std::string& name, ServiceAccess access) override {
    std::lock_guard lock(shared_->mutex);
    const auto mask = static_cast<std::uint32_t>(access);
    // Failures are looked up under "open", while the log line has the details: mask 0x14 on "svc"
    // is logged as "open svc 0x14". The mask is not judged here but at each call on the handle.
    if (auto error = shared_->call("open", fmt::format("open {} {:#x}", name, mask))) return tw::fail(*error);
    auto it = shared_->services.find(name);
    if (it == shared_->services.end()) return tw::fail(service_call_error(ENOENT));
    ++shared_->open_handles;
    return std::make_unique<FakeService>(shared_, it->second, mask);
  }

  tw::Result<std::unique_ptr<ServiceHandle>> create(const std::string& name, const ServiceConfig& config,
                                                    ServiceAccess access) override {
    std::lock_guard lock(shared_->mutex);
    const auto mask = static_cast<std::uint32_t>(access);
    if (auto error = shared_->call("create", fmt::format("create {} {:#x}", name, mask))) return tw::fail(*error);
    // A missing right is reported before a name already in use.
    if ((access_ & kCreateService) == 0) return tw::fail(service_call_error(EACCES));
    if (shared_->services.contains(name)) return tw::fail(service_call_error(EEXIST));
    auto service = std::make_shared<Shared::Service>();
    service->entry.config = config;
    shared_->services[name] = service;
    ++shared_->open_handles;
    return std::make_unique<FakeService>(shared_, service, mask);
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::uint32_t access_;
};

}  // namespace

FakeServiceManager::FakeServiceManager() : shared_(std::make_shared<Shared>()) {}
FakeServiceManager::~FakeServiceManager() = default;

tw::Result<std::unique_ptr<ServiceManagerConnection>> FakeServiceManager::connect(ManagerAccess access) {
  std::lock_guard lock(shared_->mutex);
  const auto mask = static_cast<std::uint32_t>(access);
  if (auto error = shared_->call("connect", fmt::format("connect {:#x}", mask))) return tw::fail(*error);
  ++shared_->open_handles;
  return std::make_unique<FakeConnection>(shared_, mask);
}

// Puts the service in directly, without access check. A name already present gets a new object,
// and handles to the old one keep the old.
void FakeServiceManager::add_service(const std::string& name, ServiceConfig config, ServiceState state) {
  std::lock_guard lock(shared_->mutex);
  auto service = std::make_shared<Shared::Service>();
  service->entry.config = std::move(config);
  service->state = state;
  // A pending state moves on as the behaviour set so far says.
  if (state == ServiceState::StartPending) {
    service->next = shared_->behaviour.stops_after_start ? ServiceState::Stopped : ServiceState::Running;
    service->next_at = Clock::now() + shared_->behaviour.start_delay;
  } else if (state == ServiceState::StopPending) {
    service->next = ServiceState::Stopped;
    service->next_at = Clock::now() + shared_->behaviour.stop_delay;
  }
  shared_->services[name] = service;
}

// Moves already under way keep their target and time; the new values apply to later starts and
// stops.
void FakeServiceManager::set_behaviour(Behaviour behaviour) {
  std::lock_guard lock(shared_->mutex);
  shared_->behaviour = behaviour;
}

// The key is the bare call name, such as "open" or "query_status", so the failure hits that call
// on whichever service.
void FakeServiceManager::fail(const std::string& call, int os_error) {
  std::lock_guard lock(shared_->mutex);
  shared_->failures[call] = os_error;
}

std::optional<FakeServiceManager::Entry> FakeServiceManager::entry(const std::string& name) const {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->services.find(name);
  if (it == shared_->services.end()) return std::nullopt;
  return it->second->entry;
}

std::optional<ServiceState> FakeServiceManager::state(const std::string& name) const {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->services.find(name);
  if (it == shared_->services.end()) return std::nullopt;
  // Applies a due move first, so a test sees the state that query_status would give.
  Shared::advance(*it->second);
  return it->second->state;
}

std::vector<std::string> FakeServiceManager::calls() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->calls;
}

int FakeServiceManager::open_handles() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->open_handles;
}

}  // namespace platform
