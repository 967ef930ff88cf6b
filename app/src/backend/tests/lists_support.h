/*
 * Sets up a complete backend around fakes, so that list and watcher code can run against real
 * HTTPS, real files and a real event queue. SetUp builds the lasting parts (folder, certificates,
 * service, agent, runtime) and then calls start_process, which wires a new state to them and can
 * be called again to imitate a restart. A test passes a coroutine to run, then looks at the queued
 * events, the recorded tunnel calls, the log and the folder.
 */
#pragma once
// A backend state for the list and watcher tests: a runtime, a temporary data folder, the
// API client against the local HTTPS fake, a tunnel controller that records its calls in
// order and sends events on the real broadcast, and the GUI's end of the event queue.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/lists.h"
#include "backend/state.h"
#include "fake_service/fake_service.h"
#include "tw/async.h"
#include "tw/testing/log_lines.h"
#include "tw/testing/temp_dir.h"
#include "tw_api/client/agent.h"

namespace lists_testing {

using namespace std::chrono_literals;
namespace tb = tarnwell::backend;
namespace tv = tarnwell::vpn;
namespace fs = std::filesystem;
using fake_service::Answer;

// Calls can come from the runtime's threads while the test reads, so one mutex guards the records
// and the readers return copies.
class RecordingVpn final : public tv::Vpn {
 public:
  tw::async::OneshotReceiver<tv::PrepareResult> ready() override {
    auto [tx, rx] = tw::async::Oneshot<tv::PrepareResult>::make();
    (void)tx.send(tv::PrepareResult{});
    return std::move(rx);
  }
  void start(tw_protocol::StartParams) override { add("start"); }
  void stop() override { add("stop"); }
  void update_routing(tw_protocol::RoutingSpec routing) override {
    // The lock is taken here rather than through add(), which locks the same mutex and would
    // deadlock. The call and its routing are stored together.
    std::lock_guard lock(mu_);
    calls_.push_back("update_routing");
    routings_.push_back(std::move(routing));
  }
  void set_adblock(std::shared_ptr<const std::vector<std::string>> domains) override {
    std::lock_guard lock(mu_);
    calls_.push_back("set_adblock");
    // Copies the list itself, so the pointer must not be null.
    adblock_.push_back(*domains);
  }
  std::optional<tw::async::OneshotReceiver<tv::PingAnswer>> ping(std::vector<std::string>) override {
    // Behaves as if there were no link to ping through, and leaves no entry in calls().
    return std::nullopt;
  }
  tw::async::BroadcastReceiver<tv::TunnelEvent> subscribe() override { return events_.subscribe(); }
  void shutdown() override { add("shutdown"); }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<std::vector<std::string>> adblock_lists() const {
    std::lock_guard lock(mu_);
    return adblock_;
  }
  const tw::async::BroadcastSender<tv::TunnelEvent>& events() const { return events_; }

 private:
  void add(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<std::vector<std::string>> adblock_;
  std::vector<tw_protocol::RoutingSpec> routings_;
  tw::async::BroadcastSender<tv::TunnelEvent> events_ = tw::async::Broadcast<tv::TunnelEvent>::make(256);
};

// A wall clock in Unix seconds that moves only when told.
struct ManualUnixClock {
  // The counter is shared, so a test can move the time after the function was handed out, and the
  // function stays valid when this struct is gone.
  std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(1'800'000'000);
  tb::UnixClock function() const {
    return [now = now] { return now->load(); };
  }
};

class BackendFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = &tw::testing::LogLines::install(tw::log::Level::Debug);
    dir_ = temp_.path();
    // A fatal assertion leaves SetUp at once, so the members further down may still be null when
    // TearDown runs.
    ASSERT_FALSE(dir_.empty());
    auto ca = fake_service::TestCa::create();
    ASSERT_TRUE(ca) << ca.error().report();
    ca_ = std::make_unique<fake_service::TestCa>(std::move(*ca));
    // The certificate names the loopback address, and the agent below gets this CA as its root, so
    // the TLS connection can be verified.
    auto identity = ca_->issue("127.0.0.1", {"127.0.0.1"});
    ASSERT_TRUE(identity) << identity.error().report();
    auto fake = fake_service::FakeService::start(*identity);
    ASSERT_TRUE(fake) << fake.error().report();
    fake_ = std::move(*fake);
    using std::chrono::milliseconds;
    agent_ = std::make_shared<tw_api::client::CurlAgent>(
        tw_api::client::AgentSettings{.roots_pem = ca_->pem(),
                                      .user_agent = tw_api::client::user_agent_for("0.4.21"),
                                      .connect_timeout = milliseconds(3000),
                                      .send_body_timeout = milliseconds(3000),
                                      .response_head_timeout = milliseconds(2500),
                                      .response_body_timeout = milliseconds(3000)});
    runtime_ = std::make_unique<tw::async::Runtime>();
    // Comes last because it needs the runtime, the fake's address and the agent.
    start_process();
  }

  // The folder goes with the fixture, also when SetUp stopped before the runtime existed.
  void TearDown() override {
    // Tasks are stopped here, while the state, the fake service and the folder they may use still
    // exist.
    if (runtime_) runtime_->shutdown(3s);
  }

  // A fresh backend on the same data folder, as after a restart of the application.
  void start_process() {
    // The old recorder, state and event queue are replaced, so calls and events start empty. The
    // folder, the service and the runtime with its running tasks carry on.
    vpn_ = std::make_shared<RecordingVpn>();
    state_ = std::make_shared<tb::BackendState>();
    state_->runtime = runtime_->handle();
    auto [tx, rx] = tw::async::UnboundedQueue<tb::BackendEvent>::make();
    state_->emitter.events = std::move(tx);
    // There is no window to redraw, but the emitter still gets something it can call.
    state_->emitter.repaint = [] {};
    events_ = std::move(rx);
    state_->api = std::make_shared<tw_api::ApiClient>(std::vector<std::string>{fake_->base_url()}, agent_, "0.4.21");
    state_->data_dir = std::make_shared<const fs::path>(dir_);
    state_->vpn = vpn_;
  }

  template <class F>
  void run(F f) {
    auto done = runtime_->block_on(std::move(f));
    // A fatal assertion leaves just this helper, so the test itself goes on after a failed run.
    ASSERT_TRUE(done) << done.error().report();
  }

  // Does not wait: it returns what is queued at this moment and removes it, so a second call gives
  // newer events.
  std::vector<tb::BackendEvent> take_events() {
    std::vector<tb::BackendEvent> out;
    while (auto e = events_.try_recv()) out.push_back(std::move(*e));
    return out;
  }

  std::vector<std::string> log_lines_from(std::string_view target_free_start = "") {
    std::vector<std::string> out;
    for (auto& line : log_->take(false)) {
      // The text may stand anywhere in the line, not just at its start, and the empty default
      // keeps all lines.
      if (line.find(target_free_start) != std::string::npos) out.push_back(std::move(line));
    }
    return out;
  }

  bool exists(const std::string& name) const { return fs::exists(dir_ / name); }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    // A missing file reads as an empty string, so exists() is needed to tell it from an empty
    // file.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
    out << text;
  }

  tw::testing::LogLines* log_ = nullptr;
  // Declared ahead of the runtime and the state, and so destroyed after them: the folder outlives
  // whatever still writes to it.
  tw::testing::TempDir temp_{"tw-lists"};
  fs::path dir_;
  std::unique_ptr<fake_service::TestCa> ca_;
  std::unique_ptr<fake_service::FakeService> fake_;
  std::shared_ptr<tw_api::client::CurlAgent> agent_;
  std::unique_ptr<tw::async::Runtime> runtime_;
  std::shared_ptr<RecordingVpn> vpn_;
  tb::StatePtr state_;
  tw::async::UnboundedReceiver<tb::BackendEvent> events_;
};

}  // namespace lists_testing
