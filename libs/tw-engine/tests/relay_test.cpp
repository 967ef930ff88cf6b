// The relay and its idle watchdog over in-memory halves, and the local halves of a TCP
// flow against a bare command channel.
#include <gtest/gtest.h>

#include "tw/async.h"
#include "tw_engine/relay.h"
#include "tw_engine/tcp_flow.h"
#include "tw_lwip/testkit/log_capture.h"

namespace {

using namespace std::chrono_literals;
using tw_engine::Bytes;
using tw_engine::ChunkResult;
using Clock = std::chrono::steady_clock;

// Yields what the test feeds it: chunks, then the end (nullopt) or an error.
class FedReader final : public tw_engine::RelayRead {
 public:
  using Item = std::optional<Bytes>;
  // The test keeps the sending end in `tx` and the reader keeps the receiving end, so a test can
  // go on feeding a reader it has already handed to the relay.
  FedReader() {
    auto q = tw::async::UnboundedQueue<Item>::make();
    tx = std::move(q.first);
    rx_ = std::make_shared<tw::async::UnboundedReceiver<Item>>(std::move(q.second));
  }
  asio::awaitable<ChunkResult> read_chunk() override {
    // Two layers of optional meet here. An empty `item` means the queue itself has closed and
    // becomes an error, while an item holding nullopt is passed on as the regular end of the
    // stream.
    auto item = co_await rx_->recv();
    if (!item) co_return tw::fail(tw::Error("reader closed"));
    co_return std::move(*item);
  }
  tw::async::UnboundedSender<Item> tx;

 private:
  std::shared_ptr<tw::async::UnboundedReceiver<Item>> rx_;
};

// Shared by the test and a writer that the relay owns, so the counts can still be read once the
// writer is gone. The fields are atomic because the relay's workers write them while the test
// thread may be reading. `first_shutdown_ms` stays at -1 until a shutdown happens.
struct WriterLog {
  std::atomic<std::size_t> bytes{0};
  std::atomic<int> shutdowns{0};
  std::atomic<std::int64_t> first_shutdown_ms{-1};
};

class LoggedWriter final : public tw_engine::RelayWrite {
 public:
  LoggedWriter(std::shared_ptr<WriterLog> log, Clock::time_point t0, bool fail_writes = false, bool hang_shutdown = false)
      : log_(std::move(log)), t0_(t0), fail_(fail_writes), hang_(hang_shutdown) {}
  asio::awaitable<tw::Status> write_all(Bytes chunk) override {
    // Fails before the count, so a failing writer leaves `bytes` at 0 even though the relay did
    // hand it a chunk.
    if (fail_) co_return tw::fail(tw::Error("connection reset by node"));
    log_->bytes += chunk.size();
    co_return tw::Status{};
  }
  asio::awaitable<tw::Status> shutdown() override {
    // `fetch_add` returns the count before the call, so the time is recorded for the first
    // shutdown alone. Counting comes before the optional hang, so a shutdown that is cut off later
    // still shows up in the log.
    if (log_->shutdowns.fetch_add(1) == 0) {
      log_->first_shutdown_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0_).count();
    }
    // An hour is far beyond every timeout in `kShort`, so a test can finish in time only if the
    // relay gives up on this call.
    if (hang_) co_await tw::async::sleep_for(1h);
    co_return tw::Status{};
  }

 private:
  std::shared_ptr<WriterLog> log_;
  Clock::time_point t0_;
  bool fail_, hang_;
};

// Runs one relay with test halves on both sides. The runtime is declared first and so destroyed
// last, after the task handle and the logs. The two reader pointers are borrowed: `start` passes
// ownership to the relay, so a test should feed them only while the relay is certain to be
// running.
struct RelayRun {
  tw::async::Runtime rt{{.workers = 2, .name = "relay-test"}};
  // Taken before `start`, and given to both writers, so `took` and `first_shutdown_ms` count from
  // the same moment. Start-up time is included, which can only lengthen a measured run.
  Clock::time_point t0 = Clock::now();
  FedReader* local_reader = nullptr;
  FedReader* remote_reader = nullptr;
  std::shared_ptr<WriterLog> local = std::make_shared<WriterLog>();
  std::shared_ptr<WriterLog> remote = std::make_shared<WriterLog>();
  tw::async::TaskHandle<std::pair<std::uint64_t, std::uint64_t>> task;

  void start(tw_engine::relay::RelayOptions options, bool remote_write_fails = false, bool remote_shutdown_hangs = false) {
    auto lr = std::make_unique<FedReader>();
    auto rr = std::make_unique<FedReader>();
    local_reader = lr.get();
    remote_reader = rr.get();
    auto lw = std::make_unique<LoggedWriter>(local, t0);
    auto rw = std::make_unique<LoggedWriter>(remote, t0, remote_write_fails, remote_shutdown_hangs);
    // Captures of a non-mutable lambda are const, so unique_ptrs captured directly could not be
    // moved out. Behind the shared_ptr the tuple stays mutable. Its halves are moved away on the
    // call, so the lambda is good for a single run.
    auto halves = std::make_shared<std::tuple<decltype(lr), decltype(lw), decltype(rr), decltype(rw)>>(
        std::move(lr), std::move(lw), std::move(rr), std::move(rw));
    task = rt.spawn([halves, options] {
      return tw_engine::relay::run(std::move(std::get<0>(*halves)), std::move(std::get<1>(*halves)),
                                   std::move(std::get<2>(*halves)), std::move(std::get<3>(*halves)), options);
    });
  }
  // Blocks until the relay ends. The pair holds the bytes read from the local side first, then
  // those read from the remote side. A failed task is reported as a test failure and yields zeros,
  // so the caller's remaining checks still run.
  std::pair<std::uint64_t, std::uint64_t> result(std::chrono::milliseconds* took = nullptr) {
    auto r = task.wait();
    if (took) *took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    EXPECT_TRUE(r);
    return r ? *r : std::pair<std::uint64_t, std::uint64_t>{};
  }
};

// The three periods differ so that the elapsed time tells which one ended a run: about 150 ms for
// half-closed, 200 ms for a stuck shutdown, 400 ms for idle.
const tw_engine::relay::RelayOptions kShort{.idle_timeout = 400ms, .half_closed_timeout = 150ms, .shutdown_timeout = 200ms};

TEST(Relay, EndsAsSoonAsBothDirectionsEnd) {
  RelayRun run;
  run.start(kShort);
  run.local_reader->tx.send(Bytes(1000, 1));
  run.remote_reader->tx.send(Bytes(70, 2));
  // The end marker is queued behind the data in the same queue, so the 1000 bytes are read before
  // the end is seen.
  run.local_reader->tx.send(std::nullopt);
  run.remote_reader->tx.send(std::nullopt);
  std::chrono::milliseconds took{};
  auto [up, down] = run.result(&took);
  EXPECT_EQ(up, 1000u);
  EXPECT_EQ(down, 70u);
  EXPECT_EQ(run.remote->bytes.load(), 1000u);
  EXPECT_EQ(run.local->bytes.load(), 70u);
  EXPECT_LT(took, 140ms);  // no wait for the half-closed period
  EXPECT_EQ(run.remote->shutdowns.load(), 1);
  EXPECT_EQ(run.local->shutdowns.load(), 2);  // at the remote end, and once more at the end
}

TEST(Relay, RemoteEndReachesTheApplicationAtOnceThenTheHalfClosedPeriodEndsIt) {
  RelayRun run;
  run.start(kShort);
  run.remote_reader->tx.send(std::nullopt);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(run.local->shutdowns.load(), 1);
  // Below the 50 ms sleep above and well below the 150 ms period, so the shutdown must come from
  // the remote end itself and not from a timer.
  EXPECT_LT(run.local->first_shutdown_ms.load(), 40);
  run.local_reader->tx.send(Bytes(10, 3));  // the application still sends
  std::chrono::milliseconds took{};
  auto [up, down] = run.result(&took);
  EXPECT_EQ(up, 10u);
  EXPECT_EQ(down, 0u);
  // The local reader never ends, so a timer has to finish the run. The lower bound is the
  // half-closed period. The upper one is the idle timeout, so a relay that ignored the half-closed
  // state and waited for the idle timer would fail here.
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 400ms);
}

// Neither reader is fed, so both reads stay pending and only the watchdog can end the run. An idle
// end counts as success: `result` expects a value, here with zero bytes each way. The 300 ms above
// the timeout leave room for scheduling.
TEST(Relay, IdleFromTheStartEndsAfterTheIdleTimeout) {
  RelayRun run;
  run.start(kShort);
  std::chrono::milliseconds took{};
  auto [up, down] = run.result(&took);
  EXPECT_EQ(up, 0u);
  EXPECT_EQ(down, 0u);
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 700ms);
}

TEST(Relay, WriteErrorEndsBothDirectionsAndStillShutsBothDown) {
  // Declared before the relay so that it is capturing when the relay starts and is destroyed after
  // the relay's runtime.
  tw_lwip_sys::testkit::LogCapture logs;
  RelayRun run;
  run.start(kShort, /*remote_write_fails=*/true);
  run.local_reader->tx.send(Bytes(5, 1));
  auto [up, down] = run.result();
  EXPECT_EQ(up, 5u);  // counted before the write failed
  EXPECT_EQ(run.remote->shutdowns.load(), 1);
  // One here, against two in the runs where the remote reader ended: no remote end was seen, so
  // just the closing shutdown is left. Neither reader was given an end marker either, so the
  // failed write alone must stop both directions.
  EXPECT_EQ(run.local->shutdowns.load(), 1);
  const auto lines = logs.matching("relay error: connection reset by node");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, tw::log::Level::Debug);
  EXPECT_EQ(lines[0].target, "tw_engine::relay");
}

TEST(Relay, HangingRemoteShutdownIsCutOff) {
  RelayRun run;
  run.start(kShort, false, /*remote_shutdown_hangs=*/true);
  run.local_reader->tx.send(std::nullopt);
  run.remote_reader->tx.send(std::nullopt);
  std::chrono::milliseconds took{};
  run.result(&took);
  // Both directions end at once, so the wait of at least 200 ms is the shutdown timeout running
  // out. The local half still gets both of its shutdowns.
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 450ms);
  EXPECT_EQ(run.local->shutdowns.load(), 2);
}

// The flow halves against a command channel nobody drains.
struct FlowHalves : ::testing::Test {
  tw::async::Runtime rt{{.workers = 1, .name = "flow-test"}};
  std::pair<tw_engine::CommandSender, tw_engine::CommandReceiver> channel = tw_engine::make_command_channel();

  // Empties the channel without waiting and moves the flow commands out in queue order. Other
  // kinds of command are dropped, and a second call returns just what was queued since the first.
  std::vector<tw_engine::FlowCommand> take_flow_commands() {
    std::vector<tw_engine::FlowCommand> out;
    while (auto c = channel.second.try_recv()) {
      if (auto* f = std::get_if<tw_engine::stack_command::Flow>(&*c)) out.push_back(std::move(f->command));
    }
    return out;
  }
};

TEST_F(FlowHalves, WriteIsCutIntoPiecesOf64KiB) {
  // The permits cover the whole write: 524,288 are there and 200,000 are needed. With nobody
  // draining the channel, a write larger than the room would have no one to return permits to it.
  auto room = std::make_shared<tw::async::Semaphore>(524'288);
  auto r = rt.block_on([&]() -> asio::awaitable<tw::Status> {
    tw_engine::tcp_flow::FlowWriter writer(channel.first, 7, room);
    auto w = writer.write_all(Bytes(200'000, 9));
    tw::Status s = co_await std::move(w);
    co_return s;
  });
  ASSERT_TRUE(r && *r);
  std::vector<std::size_t> sizes;
  // `std::get` throws on any other alternative, so this also checks that the write queued nothing
  // but Send commands. The sizes follow from 3 × 65,536 = 196,608, which leaves 3,392 of the
  // 200,000 bytes.
  for (auto& c : take_flow_commands()) sizes.push_back(std::get<tw_engine::flow_command::Send>(c).bytes.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{65'536, 65'536, 65'536, 3'392}));
  EXPECT_EQ(room->available(), 524'288u - 200'000u);  // given back only by the stack
  // 324,288 permits are still free, more than the one byte below needs, so the error comes from
  // the closing and not from a lack of room.
  room->close();
  auto closed = rt.block_on([&]() -> asio::awaitable<tw::Status> {
    tw_engine::tcp_flow::FlowWriter writer(channel.first, 7, room);
    auto w = writer.write_all(Bytes(1, 9));
    tw::Status s = co_await std::move(w);
    co_return s;
  });
  // Two results are nested: the outer one says that the coroutine ran to its end, the inner one is
  // the status of the write.
  ASSERT_TRUE(closed);
  ASSERT_FALSE(*closed);
  EXPECT_EQ(closed->error().kind(), std::make_error_code(std::errc::broken_pipe));
}

TEST_F(FlowHalves, ReaderGathersQueuedSegmentsAndReopensTheWindowOnTheNextRead) {
  auto q = tw::async::UnboundedQueue<tw_engine::tcp_flow::Inbound>::make();
  for (int i = 0; i < 60; ++i) q.first.send(Bytes(1360, static_cast<std::uint8_t>(i)));
  q.first.send(std::nullopt);
  auto rx = std::make_shared<tw_engine::tcp_flow::InboundReceiver>(std::move(q.second));
  // 81,600 bytes, the sum of the queued segments. The reader lowers this shared count as it gives
  // chunks back, so it has to start at the full amount to reach 0 at the end.
  auto held = std::make_shared<std::atomic<std::uint64_t>>(60 * 1360);  // as the stack counted them
  auto sizes = rt.block_on([&]() -> asio::awaitable<std::vector<std::size_t>> {
    tw_engine::tcp_flow::FlowReader reader(channel.first, 3, std::move(*rx), false, held, 87'040);
    std::vector<std::size_t> got;
    while (true) {
      auto chunk = co_await reader.read_chunk();
      // Stops on an error as well as on the end. The size check below tells them apart only in
      // that both chunks must have arrived first.
      if (!chunk || !*chunk) break;
      got.push_back((*chunk)->size());
      EXPECT_EQ((*chunk)->capacity(), (*chunk)->size()) << "a gathered chunk's allocation fits its bytes";
    }
    co_return got;
  });
  ASSERT_TRUE(sizes);
  // 49 segments make the first chunk pass 65,535 bytes; the end marker follows the rest.
  EXPECT_EQ(*sizes, (std::vector<std::size_t>{49 * 1360, 11 * 1360}));
  std::vector<std::uint64_t> updates;
  for (auto& c : take_flow_commands()) updates.push_back(std::get<tw_engine::flow_command::WindowUpdate>(c).bytes);
  // 48 segments are 65,280 bytes, still short of the limit, and the 49th brings 66,640. The other
  // 11 make 14,960. Each update is sent by the read after its chunk, so the second one needs the
  // third read, the one that returns the end.
  EXPECT_EQ(updates, (std::vector<std::uint64_t>{49 * 1360, 11 * 1360}));
  EXPECT_EQ(held->load(), 0u);
}

// A window update ends the stack thread's sleep only when lwIP's window could be short:
// otherwise it waits for the stack's next wake, which the sender's next packets bring.
TEST_F(FlowHalves, WindowUpdateWakesTheStackOnlyWhenLwipsWindowCouldRunShort) {
  struct Case {
    const char* name;
    std::uint64_t held_beyond_chunk;  // what lwIP holds for the flow besides the chunk read
    std::uint64_t quiet_below;
    bool wakes;
  };
  // The held count is set against `quiet_below`: next to nothing held is under 87,040 and stays
  // quiet, 90,000 is over it and wakes the stack, and with a limit of 0 no count can be below it,
  // so every update wakes.
  const Case cases[] = {
      {"the sender has the window open", 0, 87'040, false},
      {"lwIP still holds half its window", 90'000, 87'040, true},
      {"quiet updates switched off", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto q = tw::async::UnboundedQueue<tw_engine::tcp_flow::Inbound>::make();
    q.first.send(Bytes(1360, 1));
    q.first.send(std::nullopt);
    auto rx = std::make_shared<tw_engine::tcp_flow::InboundReceiver>(std::move(q.second));
    auto held = std::make_shared<std::atomic<std::uint64_t>>(1360 + c.held_beyond_chunk);
    auto read = rt.block_on([&]() -> asio::awaitable<bool> {
      tw_engine::tcp_flow::FlowReader reader(channel.first, 3, std::move(*rx), false, held, c.quiet_below);
      auto first = co_await reader.read_chunk();
      auto end = co_await reader.read_chunk();  // gives the chunk back before it reads on
      // The second read must succeed and hold nullopt, which is the end of the stream and not an
      // error.
      co_return first && *first && end && !*end;
    });
    ASSERT_TRUE(read && *read);
    std::deque<tw_engine::StackCommand> taken;
    const auto t0 = std::chrono::steady_clock::now();
    // Both kinds of update are received, so `Got` is expected in every case. What differs is the
    // time: a waking command ends the wait at once, while a quiet one is picked up when the
    // one-second deadline passes.
    ASSERT_EQ(channel.second.recv_all_until(t0 + 1s, taken), tw_engine::CommandReceiver::Wait::Got);
    EXPECT_EQ(std::chrono::steady_clock::now() - t0 < 1s, c.wakes);
    // One command for the chunk and none for the end marker. Taking it also leaves the shared
    // channel empty for the next case.
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(std::get<tw_engine::flow_command::WindowUpdate>(std::get<tw_engine::stack_command::Flow>(taken[0]).command).bytes,
              1360u);
    EXPECT_EQ(held->load(), c.held_beyond_chunk);
  }
}

}  // namespace
