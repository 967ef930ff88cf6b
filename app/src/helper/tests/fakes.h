#pragma once
// Test doubles and a client for the command loop: a recording fake session and starter
// (gated on request), start parameters that pass validation, and a client end of a
// socket pair that writes command lines and reads event lines with a time limit.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "helper/command_loop.h"
#include "helper/transport/tests/native_pair.h"
#include "helper/running_session.h"
#include "tw/async.h"
#include "tw_protocol/protocol.h"

namespace helper_test {

using namespace std::chrono_literals;
using tarnwell::helper::RunningSession;
using tarnwell::helper::SessionPlan;
using tarnwell::helper::SessionStarter;
using tarnwell::helper::TrafficCounters;
using tw_protocol::HelperEvent;

// What the fakes did, in order: "start <server>", "rollback <server>", "teardown <server>",
// "routing <server> <adblock entries>".
class Recorder {
 public:
  void add(std::string line);
  std::vector<std::string> lines() const;
  std::size_t count(const std::string& line) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The knobs of one fake session, shared with the test.
struct SessionKnobs {
  std::mutex mutex;
  TrafficCounters counters;
  std::optional<std::uint32_t> traffic_if;
  std::chrono::steady_clock::duration unreachable{};
  bool egress = true;
  int route_checks = 0;
  std::chrono::milliseconds teardown_takes{0};
  // Runs inside teardown, on whatever thread runs it.
  std::function<void()> on_teardown;
  std::vector<tw_engine::RouterRules> routings;
};

class FakeSession final : public RunningSession {
 public:
  FakeSession(std::string name, std::shared_ptr<Recorder> recorder, std::shared_ptr<SessionKnobs> knobs)
      : name_(std::move(name)), recorder_(std::move(recorder)), knobs_(std::move(knobs)) {}
  void teardown() override;
  void update_routing(const tw_engine::RouterRules& rules) override;
  TrafficCounters counters() const override;
  void check_routes() override;
  std::optional<std::uint32_t> traffic_interfaces() const override;
  bool has_physical_egress() const override;
  std::chrono::steady_clock::duration unreachable_for() const override;
  std::shared_ptr<tw_engine::net::ProtectSocket> protector() const override { return nullptr; }
  std::string node_address() const override { return name_; }

 private:
  std::string name_;
  std::shared_ptr<Recorder> recorder_;
  std::shared_ptr<SessionKnobs> knobs_;
};

class FakeStarter final : public SessionStarter {
 public:
  explicit FakeStarter(std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>())
      : recorder_(std::move(recorder)) {}

  asio::awaitable<tw::Result<std::unique_ptr<RunningSession>>> start(SessionPlan plan) override;

  // Starts wait at the gate until release() lets one through.
  void gate() { gated_ = true; }
  void release() { gate_.add_permits(1); }
  // The next starts fail with this text.
  void fail_with(std::string text);
  // Knobs of the sessions made from now on.
  std::shared_ptr<SessionKnobs> knobs() const { return knobs_; }
  void set_knobs(std::shared_ptr<SessionKnobs> knobs) { knobs_ = std::move(knobs); }
  std::shared_ptr<Recorder> recorder() const { return recorder_; }
  std::vector<SessionPlan> plans() const;
  // Starts inside start() right now.
  int inside() const { return inside_; }

 private:
  std::shared_ptr<Recorder> recorder_;
  std::shared_ptr<SessionKnobs> knobs_ = std::make_shared<SessionKnobs>();
  std::atomic<bool> gated_{false};
  tw::async::Semaphore gate_{0};
  std::atomic<int> inside_{0};
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::vector<SessionPlan> plans_;
};

// Start parameters that pass validation and ClientConfig::create.
tw_protocol::StartParams good_params(std::string server = "203.0.113.7");
std::string start_line(const tw_protocol::StartParams& params);

// The client's end of a socket pair: the other end becomes the loop's Stream.
class Client {
 public:
  // Makes the pair; the loop's end is created on `executor`.
  explicit Client(asio::any_io_executor executor);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  tarnwell::helper::Stream take_server_end();
  // Writes all bytes; false when the peer is gone.
  bool write(std::string_view bytes);
  bool send_line(std::string_view line) { return write(std::string(line) + "\n"); }
  // The next event line within `limit`; none on time-out or the end of the stream.
  std::optional<HelperEvent> next(std::chrono::milliseconds limit = 5s);
  // The raw next line, without its line feed.
  std::optional<std::string> next_line(std::chrono::milliseconds limit = 5s);
  // True when the stream ends within `limit` (events before the end are collected).
  bool closed_within(std::chrono::milliseconds limit, std::vector<HelperEvent>* before = nullptr);
  void close();
  transport_testing::NativeSocket fd() const { return fd_; }

 private:
  transport_testing::NativeSocket fd_ = transport_testing::kNoSocket;
  transport_testing::NativeSocket server_fd_ = transport_testing::kNoSocket;
  asio::any_io_executor executor_;
  std::string buffer_;
  bool eof_ = false;
};

// A loop context over the fake starter with short watcher periods off by default.
tarnwell::helper::LoopContext fake_context(tw::async::RuntimeHandle runtime, std::shared_ptr<SessionStarter> starter);

// The thread's name ("tw-blocking", "tw-worker-0", ...).
std::string thread_name();

}  // namespace helper_test
