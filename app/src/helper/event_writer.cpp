#include <atomic>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "helper/command_loop.h"

namespace tarnwell::helper {

namespace {

using LineSender = tw::async::UnboundedSender<std::string>;
using LineReceiver = tw::async::UnboundedReceiver<std::string>;

// Ends the connection in both directions, so that the read loop sees it end too. A pipe
// handle cannot end one direction: it is closed.
void cut(Stream& stream) {
  asio::error_code error;
  stream.shutdown(asio::socket_base::shutdown_both, error);
  if (error) stream.close(error);
}

// Turns events into lines as they come, so that what waits for the stream is counted in
// bytes; past the bound the client is taken as stalled.
asio::awaitable<void> queue_lines(EventReceiver events, LineSender lines, std::shared_ptr<std::atomic<std::size_t>> waiting,
                                  std::size_t max_waiting, std::shared_ptr<std::atomic<bool>> stalled, Stream& stream) {
  for (;;) {
    auto next = events.recv();
    auto event = co_await std::move(next);
    if (!event) co_return;
    if (stalled->load()) continue;  // cut: the rest is dropped
    std::string line = event->write_line();
    const std::size_t held = waiting->load();
    // A line longer than the bound still goes out to a client that has read everything.
    if (held > 0 && held + line.size() > max_waiting) {
      stalled->store(true);
      cut(stream);
      continue;
    }
    const std::size_t size = line.size();
    waiting->fetch_add(size);
    if (!lines.send(std::move(line))) waiting->fetch_sub(size);  // the writer has ended
  }
}

asio::awaitable<void> write_lines(LineReceiver lines, std::shared_ptr<std::atomic<std::size_t>> waiting, Stream& stream) {
  for (;;) {
    auto next = lines.recv();
    auto line = co_await std::move(next);
    if (!line) co_return;
    const std::size_t size = line->size();
    auto write = write_whole(stream, std::move(*line));
    auto error = co_await std::move(write);
    waiting->fetch_sub(size);
    if (error) co_return;  // the rest of the queue goes with the writer
  }
}

}  // namespace

asio::awaitable<void> event_writer(EventReceiver events, Stream write_half, std::size_t max_waiting,
                                   std::shared_ptr<std::atomic<bool>> stalled) {
  if (!stalled) stalled = std::make_shared<std::atomic<bool>>(false);
  auto waiting = std::make_shared<std::atomic<std::size_t>>(0);
  auto [lines_tx, lines_rx] = tw::async::UnboundedQueue<std::string>::make();
  auto executor = co_await asio::this_coro::executor;
  auto queueing = asio::co_spawn(
      executor, queue_lines(std::move(events), std::move(lines_tx), waiting, max_waiting, stalled, write_half),
      asio::experimental::deferred);
  auto writing = asio::co_spawn(executor, write_lines(std::move(lines_rx), waiting, write_half),
                                asio::experimental::deferred);
  auto both = asio::experimental::make_parallel_group(std::move(queueing), std::move(writing));
  auto ended = co_await both.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)ended;
}

}  // namespace tarnwell::helper
