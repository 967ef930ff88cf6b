#pragma once
// The client against two local fakes of the service (primary and fallback) that share
// one test CA, with a clock the test moves and the log lines kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fake_service/fake_service.h"
#include "tw/testing/log_lines.h"
#include "tw_api/client/agent.h"
#include "tw_api/client/api_client.h"

namespace tw_api::testing {

using fake_service::Answer;
using fake_service::FakeService;
using fake_service::TestCa;

// A monotonic clock that moves only when told.
class ManualClock {
 public:
  std::chrono::steady_clock::time_point now() const { return base_ + std::chrono::milliseconds(offset_ms_.load()); }
  void advance(std::chrono::milliseconds d) { offset_ms_ += d.count(); }
  client::ApiClient::Clock function() {
    return [this] { return now(); };
  }

 private:
  std::chrono::steady_clock::time_point base_ = std::chrono::steady_clock::now();
  std::atomic<long long> offset_ms_{0};
};

inline client::AgentSettings test_agent_settings(const std::string& roots) {
  using std::chrono::milliseconds;
  return client::AgentSettings{.roots_pem = roots,
                               .user_agent = client::user_agent_for("0.4.21"),
                               .connect_timeout = milliseconds(3000),
                               .send_body_timeout = milliseconds(3000),
                               .response_head_timeout = milliseconds(2500),
                               .response_body_timeout = milliseconds(3000)};
}

class ClientFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = &tw::testing::LogLines::install(tw::log::Level::Debug);
    auto ca = TestCa::create();
    ASSERT_TRUE(ca) << ca.error().report();
    ca_ = std::make_unique<TestCa>(std::move(*ca));
    auto identity = ca_->issue("127.0.0.1", {"127.0.0.1"});
    ASSERT_TRUE(identity) << identity.error().report();
    auto primary = FakeService::start(*identity);
    ASSERT_TRUE(primary) << primary.error().report();
    auto fallback = FakeService::start(*identity);
    ASSERT_TRUE(fallback) << fallback.error().report();
    primary_ = std::move(*primary);
    fallback_ = std::move(*fallback);
    agent_ = std::make_shared<client::CurlAgent>(test_agent_settings(ca_->pem()));
  }

  std::unique_ptr<client::ApiClient> make_client(std::vector<std::string> urls) {
    return std::make_unique<client::ApiClient>(std::move(urls), agent_, "0.4.21", clock_.function());
  }
  std::unique_ptr<client::ApiClient> make_client() {
    return make_client({primary_->base_url(), fallback_->base_url()});
  }

  // Every log line so far that contains `part`.
  std::vector<std::string> lines_with(const std::string& part) const {
    std::vector<std::string> out;
    for (const auto& line : log_->lines()) {
      if (line.find(part) != std::string::npos) out.push_back(line);
    }
    return out;
  }

  tw::testing::LogLines* log_ = nullptr;
  std::unique_ptr<TestCa> ca_;
  std::unique_ptr<FakeService> primary_;
  std::unique_ptr<FakeService> fallback_;
  std::shared_ptr<client::CurlAgent> agent_;
  ManualClock clock_;
};

}  // namespace tw_api::testing
