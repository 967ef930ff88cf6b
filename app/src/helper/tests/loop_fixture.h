#pragma once
// A command loop on one end of a socket pair, the test's Client on the other.

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "fakes.h"
#include "helper/command_loop.h"
#include "helper/helper_state.h"

namespace helper_test {

class LoopFixture : public testing::Test {
 protected:
  explicit LoopFixture(std::size_t workers = 3)
      : runtime_(tw::async::RuntimeOptions{.workers = workers, .name = "loop-test"}) {}

  tarnwell::helper::LoopContext context() { return fake_context(runtime_.handle(), starter_); }

  // Starts the loop; the connection's HelperState is kept in state_.
  void start_loop(tarnwell::helper::LoopContext ctx) {
    client_ = std::make_unique<Client>(runtime_.handle().executor());
    ctx.on_state = [this](const std::shared_ptr<tarnwell::helper::HelperState>& s) {
      std::lock_guard lock(state_mutex_);
      state_ = s;
      state_made_.notify_all();
    };
    auto stream = client_->take_server_end();
    auto body = [stream = std::move(stream), ctx = std::move(ctx)]() mutable -> asio::awaitable<tw::Status> {
      auto op = tarnwell::helper::command_loop(std::move(stream), std::move(ctx));
      auto end = co_await std::move(op);
      co_return end;
    };
    loop_ = runtime_.handle().spawn(std::move(body));
  }
  void start_loop() { start_loop(context()); }

  // The loop's own result ("" for success), or the task's failure text.
  std::string finish() {
    auto r = loop_.wait();
    if (!r) return "task: " + r.error().report();
    return *r ? std::string() : r->error().report();
  }

  // The connection's record, once the loop has made it.
  std::shared_ptr<tarnwell::helper::HelperState> state() {
    std::unique_lock lock(state_mutex_);
    state_made_.wait_for(lock, std::chrono::seconds(5), [this] { return state_ != nullptr; });
    return state_;
  }

  std::uint64_t start_seq() {
    auto guard = runtime_.block_on([s = state()]() -> asio::awaitable<std::uint64_t> {
      auto lock = s->mutex.lock();
      auto g = co_await std::move(lock);
      co_return s->start_seq;
    });
    return guard.value_or(~0ull);
  }

  tw::async::Runtime runtime_;
  std::shared_ptr<FakeStarter> starter_ = std::make_shared<FakeStarter>();
  std::unique_ptr<Client> client_;
  tw::async::TaskHandle<tw::Status> loop_;

 private:
  std::mutex state_mutex_;
  std::condition_variable state_made_;
  std::shared_ptr<tarnwell::helper::HelperState> state_;
};

}  // namespace helper_test
