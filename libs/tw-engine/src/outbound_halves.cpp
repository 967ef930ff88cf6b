// The VLESS stream's halves behind the relay contracts.
#include "outbound_halves.h"

namespace tw_engine::outbound {

asio::awaitable<ChunkResult> VlessReadHalf::read_chunk() {
  ChunkResult chunk = co_await reader_.read_chunk();
  co_return chunk;
}

asio::awaitable<tw::Status> VlessWriteHalf::write_all(Bytes chunk) {
  // The chunk lives in this frame until the write is done.
  tw::Status written = co_await writer_.write_all(chunk);
  co_return written;
}

asio::awaitable<tw::Status> VlessWriteHalf::shutdown() {
  if (shut_) co_return tw::Status{};
  shut_ = true;
  tw::Status closed = co_await writer_.shutdown();
  co_return closed;
}

RelayHalves split(tw_proto::vless::VlessStream stream) {
  return RelayHalves{std::make_unique<VlessReadHalf>(std::move(stream.reader)),
                     std::make_unique<VlessWriteHalf>(std::move(stream.writer))};
}

}  // namespace tw_engine::outbound
