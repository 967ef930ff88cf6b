// The relay's edge cases on in-memory halves with scripted timing, beside relay_test's:
// the up direction going on for several periods after a remote end, the application's
// end leaving the remote side open, a read error, and two shutdowns that hang.

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "outbound_support.h"
#include "tw_engine/relay.h"

namespace {

using namespace outbound_testing;
using Clock = std::chrono::steady_clock;
using tw_engine::ChunkResult;
using tw_engine::relay::RelayOptions;

asio::awaitable<void> pause(Clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(d);
  co_await timer.async_wait(asio::use_awaitable);
}

// One step of a scripted reader, `at` after the relay started: a chunk, the end of the
// stream, or an error. After the last step the reader waits for ever (until cancelled).
struct Step {
  std::chrono::milliseconds at;
  enum { Chunk, End, Error } what = Chunk;
  std::string bytes;
};

class ScriptedReader final : public tw_engine::RelayRead {
 public:
  ScriptedReader(Clock::time_point start, std::vector<Step> steps) : start_(start), steps_(std::move(steps)) {}
  asio::awaitable<ChunkResult> read_chunk() override {
    if (next_ == steps_.size()) {
      co_await pause(std::chrono::hours(1));
      co_return std::optional<Bytes>{};
    }
    const Step step = steps_[next_++];
    const auto due = start_ + step.at;
    if (due > Clock::now()) co_await pause(due - Clock::now());
    if (step.what == Step::End) co_return std::optional<Bytes>{};
    if (step.what == Step::Error) co_return tw::fail(tw::Error(step.bytes));
    co_return std::optional<Bytes>(bytes_of(step.bytes));
  }

 private:
  Clock::time_point start_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
};

// What a writer saw; shared with the test, since the relay drops its halves.
struct Seen {
  std::mutex mu;
  std::string written;
  std::vector<Clock::duration> writes;     // when, from the start
  std::vector<Clock::duration> shutdowns;  // when each shutdown began
};

struct WriterScript {
  bool fail_writes = false;     // every write fails with "Broken pipe"
  bool hang_shutdown = false;   // every shutdown waits for ever (until cancelled)
};

class RecordingWriter final : public tw_engine::RelayWrite {
 public:
  RecordingWriter(Clock::time_point start, std::shared_ptr<Seen> seen, WriterScript script = {})
      : start_(start), seen_(std::move(seen)), script_(script) {}
  asio::awaitable<tw::Status> write_all(Bytes chunk) override {
    if (script_.fail_writes) co_return tw::fail(tw::Error("Broken pipe", std::make_error_code(std::errc::broken_pipe)));
    std::lock_guard lock(seen_->mu);
    seen_->written += text_of(chunk);
    seen_->writes.push_back(Clock::now() - start_);
    co_return tw::Status{};
  }
  asio::awaitable<tw::Status> shutdown() override {
    {
      std::lock_guard lock(seen_->mu);
      seen_->shutdowns.push_back(Clock::now() - start_);
    }
    if (script_.hang_shutdown) co_await pause(std::chrono::hours(1));
    co_return tw::Status{};
  }

 private:
  Clock::time_point start_;
  std::shared_ptr<Seen> seen_;
  WriterScript script_;
};

struct Outcome {
  std::uint64_t up = 0, down = 0;
  Clock::duration took{};
  std::shared_ptr<Seen> local = std::make_shared<Seen>();   // what the application received
  std::shared_ptr<Seen> remote = std::make_shared<Seen>();  // what the node received
};

Outcome relay(std::vector<Step> local_steps, std::vector<Step> remote_steps, RelayOptions options,
              WriterScript local_script = {}, WriterScript remote_script = {}) {
  Outcome out;
  const auto start = Clock::now();
  auto counters = block_on(
      [&]() -> asio::awaitable<std::pair<std::uint64_t, std::uint64_t>> {
        return tw_engine::relay::run(std::make_unique<ScriptedReader>(start, local_steps),
                                     std::make_unique<RecordingWriter>(start, out.local, local_script),
                                     std::make_unique<ScriptedReader>(start, remote_steps),
                                     std::make_unique<RecordingWriter>(start, out.remote, remote_script), options);
      },
      20s);
  out.took = Clock::now() - start;
  EXPECT_TRUE(counters.has_value()) << "the relay did not return";
  if (counters) std::tie(out.up, out.down) = *counters;
  return out;
}

RelayOptions quick(std::chrono::milliseconds idle = 20s, std::chrono::milliseconds half = 200ms,
                   std::chrono::milliseconds shutdown = 2s) {
  return RelayOptions{.idle_timeout = idle, .half_closed_timeout = half, .shutdown_timeout = shutdown};
}

TEST(RelayEdge, UpDirectionGoesOnForPeriodsAfterTheRemoteEnd) {
  Outcome o = relay({{100ms, Step::Chunk, "1"}, {200ms, Step::Chunk, "22"}, {300ms, Step::Chunk, "333"}},
                    {{20ms, Step::End}}, quick());
  ASSERT_FALSE(o.local->shutdowns.empty());
  EXPECT_LT(o.local->shutdowns[0], 20ms + 80ms);  // at once, not at the relay's end
  EXPECT_EQ(o.remote->written, "122333");          // the up direction went on
  EXPECT_EQ(o.up, 6u);
  EXPECT_EQ(o.down, 0u);
  // 200 ms periods from the remote end at 20 ms: busy, busy, then idle at about 620 ms.
  EXPECT_GE(o.took, 500ms);
  EXPECT_LT(o.took, 1500ms);
  ASSERT_EQ(o.remote->shutdowns.size(), 1u);
  EXPECT_GE(o.remote->shutdowns[0], 500ms);
}

TEST(RelayEdge, ApplicationEndLeavesTheRemoteSideOpenWhileItSends) {
  Outcome o = relay({{10ms, Step::End}},
                    {{100ms, Step::Chunk, "a"}, {250ms, Step::Chunk, "b"}, {400ms, Step::Chunk, "c"},
                     {550ms, Step::Chunk, "d"}},
                    quick());
  EXPECT_EQ(o.local->written, "abcd");  // a chunk in every period keeps it going
  EXPECT_EQ(o.down, 4u);
  ASSERT_EQ(o.remote->shutdowns.size(), 1u);
  EXPECT_GE(o.remote->shutdowns[0], 550ms);  // no shutdown towards the node before the end
  EXPECT_LT(o.took, 1500ms);
}

TEST(RelayEdge, ReadErrorIsLoggedAndEndsTheRelay) {
  tw_lwip_sys::testkit::LogCapture log;
  Outcome o = relay({}, {{10ms, Step::Chunk, "xy"}, {20ms, Step::Error, "reality decryption failed"}}, quick());
  EXPECT_EQ(o.down, 2u);
  EXPECT_EQ(o.local->written, "xy");
  EXPECT_LT(o.took, 1s);
  EXPECT_EQ(log_lines(log, tw_engine::relay::kLogTarget),
            std::vector<std::string>{"DEBUG tw_engine::relay: relay error: reality decryption failed"});
  EXPECT_EQ(o.local->shutdowns.size(), 1u);  // no early shutdown on an error
}

TEST(RelayEdge, TwoHangingShutdownsAreBoundedOneLimitEach) {
  // The local writer's shutdown at the remote end hangs too; the idle period ends it.
  Outcome o = relay({{0ms, Step::End}}, {{0ms, Step::End}}, quick(20s, 200ms, 300ms),
                    WriterScript{.hang_shutdown = true}, WriterScript{.hang_shutdown = true});
  EXPECT_GE(o.took, 600ms);
  EXPECT_LT(o.took, 1500ms);
  EXPECT_EQ(o.remote->shutdowns.size(), 1u);
  EXPECT_EQ(o.local->shutdowns.size(), 2u);
}

}  // namespace
