#pragma once
// A VLESS connection over one TLS stream to a node, in two halves that may run in two
// coroutines at once (on the socket's executor). With Vision the halves share one
// VisionState; each half bypasses the TLS layer once its direction has switched to
// direct copy. The switches are logged at Debug level.

#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "tw/result.h"
#include "tw_proto/bytes.h"
#include "tw_proto/tls/stream.h"
#include "tw_proto/vless/response.h"
#include "tw_proto/vless/vision.h"

namespace tw_proto::vless {

inline constexpr const char* kStreamLogTarget = "tw_proto::vless::stream";

// A chunk of the node's data (never empty), nullopt at the end of the stream, or an I/O
// error.
using ChunkResult = tw::Result<std::optional<Bytes>>;

class VlessReader {
 public:
  VlessReader(tls::TlsReader reader, std::shared_ptr<SharedVision> vision)
      : tls_(std::move(reader)), vision_(std::move(vision)) {}

  // The node's data with the response header removed and, with Vision, unpadded.
  asio::awaitable<ChunkResult> read_chunk();

  bool has_vision() const { return vision_ != nullptr; }

 private:
  bool reader_direct();
  // The Vision reader step under the lock; logs the switch to direct copy.
  Bytes decode(Bytes&& chunk);

  tls::TlsReader tls_;
  ResponseStrip response_;
  std::shared_ptr<SharedVision> vision_;
  bool direct_ = false;  // cached: the reader never leaves direct copy
};

class VlessWriter {
 public:
  VlessWriter(tls::TlsWriter writer, std::shared_ptr<SharedVision> vision)
      : tls_(std::move(writer)), vision_(std::move(vision)) {}

  // Writes every byte or fails; `bytes` must outlive the call.
  asio::awaitable<tw::Status> write_all(ByteView bytes);
  // close_notify and a shutdown of sending; after the Vision switch to direct copy only
  // the shutdown, since the TLS layer no longer owns the connection.
  asio::awaitable<tw::Status> shutdown();

  bool has_vision() const { return vision_ != nullptr; }
  // One padding-only block (command 0, no content, long padding): what a Vision
  // connection sends in place of first bytes when it has none. Needs Vision.
  Bytes vision_opener();
  // The TLS writer under this half, for the request header.
  tls::TlsWriter& tls() { return tls_; }

 private:
  enum class Route { Tls, Raw };
  struct Encoded {
    Route route;
    std::optional<Bytes> bytes;  // nullopt: write the input as it is
  };
  // The Vision writer step under the lock; logs the switch to direct copy.
  Encoded encode(ByteView bytes);
  bool writer_direct();

  tls::TlsWriter tls_;
  std::shared_ptr<SharedVision> vision_;
};

struct VlessStream {
  VlessReader reader;
  VlessWriter writer;

  // Without Vision when `vision` is nullopt.
  static VlessStream wrap(tls::TlsStream stream, std::optional<VisionState> vision);
};

}  // namespace tw_proto::vless
