#pragma once
// The two halves of a direct TCP connection, sharing one socket; the socket closes when
// both are gone.

#include <memory>

#include <asio/ip/tcp.hpp>

#include "tw_engine/relay.h"

namespace tw_engine::stream {

class DirectReader final : public RelayRead {
 public:
  explicit DirectReader(std::shared_ptr<asio::ip::tcp::socket> socket) : socket_(std::move(socket)) {}
  // One read of what the socket holds, at most 65,536 bytes; 0 bytes is the end of the stream.
  asio::awaitable<ChunkResult> read_chunk() override;

 private:
  std::shared_ptr<asio::ip::tcp::socket> socket_;
};

class DirectWriter final : public RelayWrite {
 public:
  explicit DirectWriter(std::shared_ptr<asio::ip::tcp::socket> socket) : socket_(std::move(socket)) {}
  // A writer dropped before its shutdown shuts the sending direction then.
  ~DirectWriter() override;
  asio::awaitable<tw::Status> write_all(Bytes chunk) override;
  // Shutdown of sending; "not connected" counts as success.
  asio::awaitable<tw::Status> shutdown() override;

 private:
  std::shared_ptr<asio::ip::tcp::socket> socket_;
  bool shut_ = false;
};

// Both halves over one connected socket.
RelayHalves split(asio::ip::tcp::socket socket);

}  // namespace tw_engine::stream
