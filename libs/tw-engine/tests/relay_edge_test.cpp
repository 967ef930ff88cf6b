// The relay's edge cases on in-memory halves with scripted timing, beside relay_test's:
// the up direction going on for several periods after a remote end, the application's
// end leaving the remote side open, a read error, and two shutdowns that hang; and the
// node's close_notify over a real dial, which ends only the down direction.

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "outbound_support.h"
#include "tw_engine/outbound.h"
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

// The application's upload, held back until the application has seen the end of the
// down direction (its writer was shut down), then sent in 64 KiB chunks.
class UploadAfterTheEnd final : public tw_engine::RelayRead {
 public:
  UploadAfterTheEnd(std::shared_ptr<Seen> local, std::size_t total) : local_(std::move(local)), left_(total) {}
  asio::awaitable<ChunkResult> read_chunk() override {
    for (int waited = 0; !ended() && waited < 500; ++waited) co_await pause(10ms);
    if (left_ == 0 || !ended()) co_return std::optional<Bytes>{};
    const std::size_t n = std::min<std::size_t>(left_, 65536);
    left_ -= n;
    co_return std::optional<Bytes>(Bytes(n, 0x75));
  }

 private:
  bool ended() {
    std::lock_guard lock(local_->mu);
    return !local_->shutdowns.empty();
  }
  std::shared_ptr<Seen> local_;
  std::size_t left_;
};

// The target answers and ends its side; the node passes that on as close_notify and a
// FIN. That is the end of the down direction as for a plain FIN: the application sees
// the end at once, and its upload, sent afterwards, still reaches the target whole.
TEST(RelayEdge, CloseNotifyFromTheNodeEndsOnlyTheDownDirection) {
  constexpr std::size_t kUpload = 1 << 20;
  std::atomic<std::size_t> target_got{0};
  std::atomic<bool> target_saw_end{false};
  std::optional<ScriptedTarget> target;
  target.emplace([&](const Peer& peer) {
    const Bytes first = peer.receive(5);
    peer.send("answer");
    std::this_thread::sleep_for(100ms);  // so that close_notify comes apart from the answer
    peer.shutdown_send();
    const Bytes upload = peer.receive(kUpload, 10s);
    target_got = first.size() + upload.size();
    target_saw_end = peer.sees_end();
  });
  TestNode node = TestNode::start();
  ASSERT_TRUE(node);
  auto outbound = tw_engine::Outbound::make(node.client(""), std::make_shared<tw_engine::net::NoProtect>());
  auto local = std::make_shared<Seen>();
  std::string dial_error;
  const auto start = Clock::now();
  auto counters = block_on(
      [&]() -> asio::awaitable<std::pair<std::uint64_t, std::uint64_t>> {
        const tw_proto::Destination to{tw_proto::Address::from_host("127.0.0.1"), target->port()};
        auto dialing = tw_engine::outbound::dial_with_timeout(outbound, tw_proto::vless::Command::Tcp, to,
                                                              bytes_of("hello"));
        auto halves = co_await std::move(dialing);
        if (!halves) {
          dial_error = halves.error().report();
          co_return std::pair<std::uint64_t, std::uint64_t>{};
        }
        auto relaying = tw_engine::relay::run(std::make_unique<UploadAfterTheEnd>(local, kUpload),
                                              std::make_unique<RecordingWriter>(start, local),
                                              std::move(halves->reader), std::move(halves->writer));
        auto counted = co_await std::move(relaying);
        co_return counted;
      },
      20s);
  target.reset();  // waits for the target to finish reading
  ASSERT_TRUE(dial_error.empty()) << dial_error;
  ASSERT_TRUE(counters);
  EXPECT_EQ(local->written, "answer");
  EXPECT_EQ(counters->second, 6u);
  EXPECT_EQ(counters->first, kUpload);
  EXPECT_EQ(target_got.load(), 5 + kUpload);
  EXPECT_TRUE(target_saw_end);  // the relay's end shut the node's side down as well
}

}  // namespace
