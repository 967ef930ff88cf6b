#pragma once
// A backend whose billing and request tasks are the real ones, with a payment watch of
// shortened timings.

#include "support.h"

#include "backend/billing.h"

namespace backend_testing {

class RealTasksFixture : public BackendFixture {
 protected:
  void start_real(std::optional<std::string> token = std::nullopt) {
    auto s = setup();
    s.tasks = tb::default_tasks();
    auto& t = *s.tasks;
    t.watch_tunnel_events = [](tb::StatePtr) -> asio::awaitable<void> { co_return; };
    t.start_payment_watch = [timings = timings_](const tb::StatePtr& state, std::string url) {
      tb::start_payment_watch(state, std::move(url), timings);
    };
    handle_.emplace(tb::start([this] { ++repaints_; }, std::move(token), "en", std::nullopt, std::move(s)));
    probe_.emplace(*handle_);
    ASSERT_TRUE(probe_->next_of<tb::event::ServiceStatus>());
  }

  // Waits until the service has seen `n` requests for `path` (with the /api prefix).
  bool wait_requests(const std::string& path, std::size_t n, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::size_t seen = 0;
      for (const auto& r : service_->requests()) seen += r.path == path ? 1 : 0;
      if (seen >= n) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
  }

  tb::PaymentWatchTimings timings_{.poll = 100ms, .limit = 5s};
};

inline std::string ok(const std::string& data) { return R"({"ok":true,"data":)" + data + "}"; }
inline Answer refused(const std::string& text, int status) {
  return Answer::json(R"({"ok":false,"error":")" + text + R"("})", status);
}

}  // namespace backend_testing
