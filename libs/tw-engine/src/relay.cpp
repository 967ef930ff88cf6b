// The relay. The two directions and the watchdog run as tasks on strands below the
// caller's strand, so they interleave on one strand and never run on two threads at once;
// they report their ends through one queue, and the first error or the idle end aborts
// the rest.
#include "tw_engine/relay.h"

#include "tw/async/task.h"
#include "tw/async/timeout.h"
#include "tw/async/unbounded_queue.h"
#include "tw/log.h"

#include <asio/this_coro.hpp>

namespace tw_engine::relay {
namespace {

enum class Which { Up, Down, Idle };

struct End {
  Which which;
  tw::Status status;
};

using EndSender = tw::async::UnboundedSender<End>;

// Aborts the tasks it holds when the relay unwinds (its own task was aborted).
struct Children {
  std::vector<tw::async::TaskHandle<void>> tasks;
  ~Children() {
    for (auto& t : tasks) t.abort();
  }
};

asio::awaitable<void> up_task(std::shared_ptr<RelayRead> reader, std::shared_ptr<RelayWrite> writer,
                              std::shared_ptr<Idle> idle, std::shared_ptr<std::atomic<std::uint64_t>> up,
                              std::uint64_t half_closed_ms, EndSender ends) {
  tw::Status s = co_await copy(*reader, *writer, *idle, *up);
  if (s) idle->set_timeout(half_closed_ms);
  (void)ends.send(End{Which::Up, std::move(s)});
}

asio::awaitable<void> down_task(std::shared_ptr<RelayRead> reader, std::shared_ptr<RelayWrite> writer,
                                std::shared_ptr<Idle> idle, std::shared_ptr<std::atomic<std::uint64_t>> down,
                                std::uint64_t half_closed_ms, EndSender ends) {
  tw::Status s = co_await copy(*reader, *writer, *idle, *down);
  if (s) {
    // The application sees the end of the stream at once.
    tw::Status shut = co_await writer->shutdown();
    (void)shut;
    idle->set_timeout(half_closed_ms);
  }
  (void)ends.send(End{Which::Down, std::move(s)});
}

asio::awaitable<void> idle_task(std::shared_ptr<Idle> idle, EndSender ends) {
  co_await idle->watch();
  (void)ends.send(End{Which::Idle, tw::Status{}});
}

asio::awaitable<void> bounded_shutdown(std::shared_ptr<RelayWrite> writer, std::chrono::milliseconds limit) {
  auto op = [](std::shared_ptr<RelayWrite> w) -> asio::awaitable<tw::Status> {
    tw::Status s = co_await w->shutdown();
    co_return s;
  };
  auto bounded = tw::async::with_timeout(limit, op(writer));
  auto r = co_await std::move(bounded);
  (void)r;
}

}  // namespace

asio::awaitable<tw::Status> copy(RelayRead& reader, RelayWrite& writer, Idle& idle,
                                 std::atomic<std::uint64_t>& counter) {
  while (true) {
    ChunkResult chunk = co_await reader.read_chunk();
    if (!chunk) co_return tw::fail(std::move(chunk.error()));
    if (!*chunk) co_return tw::Status{};
    idle.mark_active();
    counter.fetch_add((*chunk)->size(), std::memory_order_relaxed);
    auto write = writer.write_all(std::move(**chunk));
    tw::Status written = co_await std::move(write);
    if (!written) co_return written;
  }
}

asio::awaitable<std::pair<std::uint64_t, std::uint64_t>> run(std::unique_ptr<RelayRead> local_reader,
                                                              std::unique_ptr<RelayWrite> local_writer,
                                                              std::unique_ptr<RelayRead> remote_reader,
                                                              std::unique_ptr<RelayWrite> remote_writer,
                                                              RelayOptions options) {
  auto idle = Idle::make(static_cast<std::uint64_t>(options.idle_timeout.count()));
  auto up = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto down = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<RelayRead> lr(std::move(local_reader));
  std::shared_ptr<RelayWrite> lw(std::move(local_writer));
  std::shared_ptr<RelayRead> rr(std::move(remote_reader));
  std::shared_ptr<RelayWrite> rw(std::move(remote_writer));
  const auto half = static_cast<std::uint64_t>(options.half_closed_timeout.count());

  auto executor = co_await asio::this_coro::executor;
  auto queue = tw::async::UnboundedQueue<End>::make();
  EndSender tx = std::move(queue.first);
  auto rx = std::move(queue.second);
  Children children;
  children.tasks.push_back(tw::async::spawn_on(executor, [=] { return up_task(lr, rw, idle, up, half, tx); }));
  children.tasks.push_back(
      tw::async::spawn_on(executor, [=] { return down_task(rr, lw, idle, down, half, tx); }));
  children.tasks.push_back(tw::async::spawn_on(executor, [=] { return idle_task(idle, tx); }));
  tx = EndSender{};  // the children hold their own senders

  int clean = 0;
  while (clean < 2) {
    tw::Result<End> end = co_await rx.recv();
    if (!end || end->which == Which::Idle) break;
    if (!end->status) {
      TW_DEBUG(kLogTarget, "relay error: {}", end->status.error().report());
      break;
    }
    ++clean;
  }
  for (auto& t : children.tasks) {
    t.abort();
    auto joined = co_await t.join();
    (void)joined;
  }
  children.tasks.clear();

  co_await bounded_shutdown(rw, options.shutdown_timeout);
  co_await bounded_shutdown(lw, options.shutdown_timeout);
  co_return std::pair<std::uint64_t, std::uint64_t>{up->load(), down->load()};
}

}  // namespace tw_engine::relay
