#pragma once
// A loopback TCP pair in one io_context for the handshake tests: the test writes the
// server side as a coroutine, with control over how its bytes are cut into segments.

#include <chrono>
#include <functional>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "tw_proto/bytes.h"

namespace tw_proto::testing {

using asio::ip::tcp;

// Reads until `buffer` holds one whole TLS record from its start; false at the end of
// the stream.
asio::awaitable<bool> read_record(tcp::socket& socket, Bytes& buffer);
// Reads until `buffer` holds at least `n` bytes; false at the end of the stream.
asio::awaitable<bool> read_at_least(tcp::socket& socket, Bytes& buffer, std::size_t n);

// Writes `bytes` in pieces of `piece` bytes (0: all at once), with a short pause between
// pieces so that each one leaves as its own TCP segment.
asio::awaitable<void> send_in_pieces(tcp::socket& socket, ByteView bytes, std::size_t piece = 0,
                                     std::chrono::microseconds pause = std::chrono::microseconds(200));

// Runs `server` on the first accepted connection and `client` with the port, until both
// are done or the time limit passes (which fails the test).
void run_pair(std::function<asio::awaitable<void>(tcp::socket)> server,
              std::function<asio::awaitable<void>(std::uint16_t port)> client,
              std::chrono::seconds limit = std::chrono::seconds(10));

}  // namespace tw_proto::testing
