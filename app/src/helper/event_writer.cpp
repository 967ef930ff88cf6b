#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "helper/command_loop.h"

namespace tarnwell::helper {

asio::awaitable<void> event_writer(EventReceiver events, Stream write_half) {
  for (;;) {
    auto next = events.recv();
    auto event = co_await std::move(next);
    if (!event) co_return;
    const std::string line = event->write_line();
    auto write = asio::async_write(write_half, asio::buffer(line), asio::experimental::as_tuple(asio::use_awaitable));
    auto [error, n] = co_await std::move(write);
    if (error || n == 0) co_return;  // the rest of the queue goes with the writer
  }
}

}  // namespace tarnwell::helper
