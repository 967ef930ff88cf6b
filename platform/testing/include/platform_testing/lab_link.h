#pragma once
// The two-namespace lab most network tests stand on, and what runs inside it:
//
//   client ns: veth "phys0" 10.98.0.2/24, default via 10.98.0.1
//   target ns: veth "tgt0" 10.98.0.1/24, 203.0.113.10/32 on lo

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform_testing/netns.h"

namespace platform_testing {

inline constexpr const char* kTargetHost = "203.0.113.10";

// Links `client` to `target` as above; empty on success, else the command that failed.
std::string link_client_to_target(const ScopedNetns& client, const ScopedNetns& target);

// A TCP connection from the calling thread's namespace to 203.0.113.10:`port`, whose reads
// and writes give up after `io_timeout_s` seconds; -1 when it could not connect.
int connect_to_target(std::uint16_t port, int io_timeout_s);

// A TCP server on 203.0.113.10 inside a namespace: it echoes what it reads (port 7),
// answers the first request of a connection with an HTTP 404 (port 80), or sends bytes
// without end until the connection fails (port 8080). It serves `connections` connections
// one after another, or any number when 0, until the object goes.
class TargetServer {
 public:
  enum class Kind { Echo, Http404, Download };
  TargetServer(const ScopedNetns& ns, Kind kind, int connections = 1);
  ~TargetServer();
  TargetServer(const TargetServer&) = delete;
  TargetServer& operator=(const TargetServer&) = delete;
  bool ready() const { return ready_; }

 private:
  void serve(int peer) const;

  Kind kind_;
  std::atomic<bool> ready_{false}, stop_{false};
  std::thread thread_;
};

// Keeps what `make` builds alive on a thread that entered `ns` (sockets it opens later
// belong there), and destroys it on that thread when the object goes. get() is null when
// the namespace could not be entered or `make` gave nothing.
template <class T>
class HostedInNetns {
 public:
  HostedInNetns(const ScopedNetns& ns, std::function<std::unique_ptr<T>()> make) {
    std::promise<void> started;
    auto ready = started.get_future();
    thread_ = std::thread([&] {
      if (ns.enter()) object_ = make();
      started.set_value();
      std::unique_lock lock(mutex_);
      stop_.wait(lock, [this] { return stopping_; });
      object_.reset();
    });
    ready.wait();
  }
  ~HostedInNetns() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_.notify_all();
    thread_.join();
  }
  HostedInNetns(const HostedInNetns&) = delete;
  HostedInNetns& operator=(const HostedInNetns&) = delete;
  T* get() const { return object_.get(); }

 private:
  std::unique_ptr<T> object_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace platform_testing
