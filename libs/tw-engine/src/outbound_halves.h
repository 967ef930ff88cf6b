#pragma once
// The halves of a VLESS stream to the node as the relay's reading and writing contracts.

#include <memory>

#include "tw_engine/relay.h"
#include "tw_proto/vless/stream.h"

namespace tw_engine::outbound {

class VlessReadHalf final : public RelayRead {
 public:
  explicit VlessReadHalf(tw_proto::vless::VlessReader reader) : reader_(std::move(reader)) {}
  asio::awaitable<ChunkResult> read_chunk() override;

 private:
  tw_proto::vless::VlessReader reader_;
};

class VlessWriteHalf final : public RelayWrite {
 public:
  explicit VlessWriteHalf(tw_proto::vless::VlessWriter writer) : writer_(std::move(writer)) {}
  asio::awaitable<tw::Status> write_all(Bytes chunk) override;
  // The relay shuts a writer down twice after a remote end; the second call does nothing.
  asio::awaitable<tw::Status> shutdown() override;

 private:
  tw_proto::vless::VlessWriter writer_;
  bool shut_ = false;
};

RelayHalves split(tw_proto::vless::VlessStream stream);

}  // namespace tw_engine::outbound
