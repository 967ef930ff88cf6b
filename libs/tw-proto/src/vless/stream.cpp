#include "tw_proto/vless/stream.h"

#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "tw/log.h"

namespace tw_proto::vless {

VlessStream VlessStream::wrap(tls::TlsStream stream, std::optional<VisionState> vision) {
  std::shared_ptr<SharedVision> shared;
  if (vision) shared = std::make_shared<SharedVision>(std::move(*vision));
  return VlessStream{VlessReader(std::move(stream.reader), shared), VlessWriter(std::move(stream.writer), shared)};
}

bool VlessReader::reader_direct() {
  if (direct_ || !vision_) return direct_;
  std::lock_guard lock(vision_->mutex);
  direct_ = vision_->state.read_direct;
  return direct_;
}

Bytes VlessReader::decode(Bytes&& chunk) {
  std::lock_guard lock(vision_->mutex);
  const VisionState& state = vision_->state;
  // Padding has ended and the filter is done: the chunk is the application's as it is.
  if (!state.read_padding && state.filter_budget <= 0) return std::move(chunk);
  const bool was_direct = vision_->state.read_direct;
  Bytes out = vision_decode(chunk, vision_->state);
  if (!was_direct && vision_->state.read_direct) {
    TW_DEBUG(kStreamLogTarget, "vision: reader switched to direct copy");
  }
  return out;
}

asio::awaitable<ChunkResult> VlessReader::read_chunk() {
  for (;;) {
    if (reader_direct()) {
      // Bytes the TLS reader already holds come first, so nothing is lost or reordered
      // at the switch.
      if (tls_.records().buffered() > 0) co_return std::optional<Bytes>(tls_.records().take_buffered());
      tw::Result<Bytes> buffer = co_await tls::read_available(tls_.socket());
      if (!buffer) co_return tw::fail(std::move(buffer.error()));
      if (buffer->empty()) co_return std::optional<Bytes>();
      co_return std::optional<Bytes>(std::move(*buffer));
    }

    tls::ReadOutcome outcome = co_await tls_.read_plaintext();
    switch (outcome.kind) {
      case tls::ReadOutcome::Kind::End:
        // A response header cut off by the end is not data.
        co_return std::optional<Bytes>();
      case tls::ReadOutcome::Kind::Error:
        co_return tw::fail(std::move(*outcome.error));
      case tls::ReadOutcome::Kind::Raw:
        co_return tw::fail(io_other("reality decryption failed"));
      case tls::ReadOutcome::Kind::Data:
        break;
    }
    Bytes chunk = response_.feed(std::move(outcome.bytes));
    if (chunk.empty()) continue;
    if (!vision_) co_return std::optional<Bytes>(std::move(chunk));
    Bytes out = decode(std::move(chunk));
    if (!out.empty()) co_return std::optional<Bytes>(std::move(out));
  }
}

bool VlessWriter::writer_direct() {
  if (!vision_) return false;
  std::lock_guard lock(vision_->mutex);
  return vision_->state.write_direct;
}

VlessWriter::Encoded VlessWriter::encode(ByteView bytes) {
  if (!vision_) return {Route::Tls, std::nullopt};
  std::lock_guard lock(vision_->mutex);
  VisionState& state = vision_->state;
  // Once direct, later writes bypass TLS; the write that carries the switch does not.
  if (state.write_direct) return {Route::Raw, std::nullopt};
  if (!state.write_padding) return {Route::Tls, std::nullopt};
  Bytes out = vision_encode(bytes, state);
  if (state.write_direct) TW_DEBUG(kStreamLogTarget, "vision: writer switched to direct copy");
  return {Route::Tls, std::move(out)};
}

Bytes VlessWriter::vision_opener() {
  std::lock_guard lock(vision_->mutex);
  return vision_pad_block({}, kVisionContinue, true, vision_->state);
}

asio::awaitable<tw::Status> VlessWriter::write_all(ByteView bytes) {
  Encoded encoded = encode(bytes);
  const ByteView wire = encoded.bytes ? ByteView(*encoded.bytes) : bytes;
  if (encoded.route == Route::Raw) co_return co_await tls_.write_raw(wire);
  co_return co_await tls_.write_all(wire);
}

asio::awaitable<tw::Status> VlessWriter::shutdown() {
  if (writer_direct()) co_return tls_.shutdown_socket();
  co_return co_await tls_.shutdown();
}

}  // namespace tw_proto::vless
