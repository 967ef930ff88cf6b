// The relay. The two directions and the watchdog run as parts of one parallel group inside
// the caller's task: they share its strand, so they never run on two threads at once, and
// they need no task, strand or queue of their own (an idle connection costs only their
// frames). The first error or the idle end cancels the rest; so does the end of both
// directions, for the watchdog.
#include "tw_engine/relay.h"

#include <array>
#include <exception>

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "tw/async/timeout.h"
#include "tw/log.h"

namespace tw_engine::relay {
namespace {

enum class Which { Up, Down };

struct End {
  tw::Status status;
};

// Decides, for each part that ends, whether the others are cancelled. The group calls it
// on the strand, one part at a time.
struct EndRule {
  int clean = 0;
  // A direction.
  asio::cancellation_type_t operator()(const std::exception_ptr& thrown, const End& end) {
    if (thrown || !end.status) return asio::cancellation_type::terminal;
    return ++clean == 2 ? asio::cancellation_type::terminal : asio::cancellation_type::none;
  }
  // The watchdog: the connection went idle.
  asio::cancellation_type_t operator()(const std::exception_ptr&) { return asio::cancellation_type::terminal; }
};

// One direction, the loop of copy() written out so that an idle direction holds one frame
// fewer. Past a clean end the other direction has the half-closed time; towards the
// application the end of the stream is passed on at once.
asio::awaitable<End> direction(Which which, RelayRead& reader, RelayWrite& writer, Idle& idle,
                               std::atomic<std::uint64_t>& counter, std::uint64_t half_closed_ms) {
  while (true) {
    ChunkResult chunk = co_await reader.read_chunk();
    if (!chunk) co_return End{tw::fail(std::move(chunk.error()))};
    if (!*chunk) break;
    idle.mark_active();
    counter.fetch_add((*chunk)->size(), std::memory_order_relaxed);
    auto write = writer.write_all(std::move(**chunk));
    tw::Status written = co_await std::move(write);
    if (!written) co_return End{std::move(written)};
  }
  if (which == Which::Down) {
    auto shutting = writer.shutdown();
    tw::Status shut = co_await std::move(shutting);
    (void)shut;
  }
  idle.set_timeout(half_closed_ms);
  co_return End{tw::Status{}};
}

asio::awaitable<void> bounded_shutdown(RelayWrite& writer, std::chrono::milliseconds limit) {
  auto bounded = tw::async::with_timeout(limit, writer.shutdown());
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
  // The halves, the watchdog and the counters live in this frame, which outlives the group.
  Idle idle(static_cast<std::uint64_t>(options.idle_timeout.count()));
  std::atomic<std::uint64_t> up{0};
  std::atomic<std::uint64_t> down{0};
  const auto half = static_cast<std::uint64_t>(options.half_closed_timeout.count());

  auto executor = co_await asio::this_coro::executor;
  auto up_op = asio::co_spawn(executor, direction(Which::Up, *local_reader, *remote_writer, idle, up, half),
                              asio::experimental::deferred);
  auto down_op = asio::co_spawn(executor, direction(Which::Down, *remote_reader, *local_writer, idle, down, half),
                                asio::experimental::deferred);
  auto idle_op = asio::co_spawn(executor, idle.watch(), asio::experimental::deferred);
  auto group = asio::experimental::make_parallel_group(std::move(up_op), std::move(down_op), std::move(idle_op));
  auto waiting = group.async_wait(EndRule{}, asio::use_awaitable);
  auto outcome = co_await std::move(waiting);

  // The first direction that failed, in the order the parts ended, unless the connection
  // went idle before.
  const std::array<const End*, 2> ends{&std::get<2>(outcome), &std::get<4>(outcome)};
  const std::array<bool, 2> threw{std::get<1>(outcome) != nullptr, std::get<3>(outcome) != nullptr};
  for (std::size_t i : std::get<0>(outcome)) {
    if (i == 2 || threw[i]) break;
    if (!ends[i]->status) {
      TW_DEBUG(kLogTarget, "relay error: {}", ends[i]->status.error().report());
      break;
    }
  }

  auto shut_remote = bounded_shutdown(*remote_writer, options.shutdown_timeout);
  co_await std::move(shut_remote);
  auto shut_local = bounded_shutdown(*local_writer, options.shutdown_timeout);
  co_await std::move(shut_local);
  co_return std::pair<std::uint64_t, std::uint64_t>{up.load(), down.load()};
}

}  // namespace tw_engine::relay
