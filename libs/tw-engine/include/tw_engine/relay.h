#pragma once
// The relay: moves one TCP connection's bytes both ways between the local side (the
// connection lwIP accepted) and the remote side (a direct connection or a stream to the
// node), until both directions end, one fails, or the connection goes idle.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "tw/result.h"
#include "tw_engine/idle.h"

namespace tw_engine {

using Bytes = std::vector<std::uint8_t>;

// A chunk (never empty), nullopt at the end of the stream, or an I/O error.
using ChunkResult = tw::Result<std::optional<Bytes>>;

class RelayRead {
 public:
  virtual ~RelayRead() = default;
  virtual asio::awaitable<ChunkResult> read_chunk() = 0;
};

class RelayWrite {
 public:
  virtual ~RelayWrite() = default;
  // Succeeds only when every byte was written.
  virtual asio::awaitable<tw::Status> write_all(Bytes chunk) = 0;
  // Closes the sending side; a second call must be harmless.
  virtual asio::awaitable<tw::Status> shutdown() = 0;
};

struct RelayHalves {
  std::unique_ptr<RelayRead> reader;
  std::unique_ptr<RelayWrite> writer;
};

namespace relay {

inline constexpr const char* kLogTarget = "tw_engine::relay";

struct RelayOptions {
  std::chrono::milliseconds idle_timeout{300'000};
  std::chrono::milliseconds half_closed_timeout{1'000};  // once one direction has ended
  std::chrono::milliseconds shutdown_timeout{2'000};     // each of the two final shutdowns
};

// One direction: success at the end of the stream, else the first read or write error.
// `counter` holds the bytes read, a chunk whose write then failed included.
asio::awaitable<tw::Status> copy(RelayRead& reader, RelayWrite& writer, Idle& idle,
                                 std::atomic<std::uint64_t>& counter);

// Both directions; returns (up, down): bytes from the application, bytes towards it.
// Never fails: an error is logged at Debug as "relay error: {}" and ends the relay.
asio::awaitable<std::pair<std::uint64_t, std::uint64_t>> run(std::unique_ptr<RelayRead> local_reader,
                                                              std::unique_ptr<RelayWrite> local_writer,
                                                              std::unique_ptr<RelayRead> remote_reader,
                                                              std::unique_ptr<RelayWrite> remote_writer,
                                                              RelayOptions options = {});

}  // namespace relay
}  // namespace tw_engine
