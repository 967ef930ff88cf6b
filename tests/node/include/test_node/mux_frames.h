#pragma once
// mux.cool frames as the node reads and writes them.

#include "test_node/vless_request.h"

namespace test_node {

enum class MuxStatus : std::uint8_t { New = 1, Keep = 2, End = 3, KeepAlive = 4 };
enum class MuxNetwork : std::uint8_t { None = 0, Tcp = 1, Udp = 2 };

struct MuxFrame {
  std::uint16_t id = 0;
  MuxStatus status = MuxStatus::Keep;
  std::uint8_t option = 0;
  MuxNetwork network = MuxNetwork::None;
  std::optional<VlessTarget> target;  // New frames with a network
  std::optional<Bytes> data;          // present when option bit 0x01 is set
};

Bytes encode_mux_frame(const MuxFrame& frame);

// Buffers a byte stream and splits it into frames. Malformed metadata poisons the
// decoder: the node then ends the connection.
class MuxDecoder {
 public:
  // Appends bytes and returns the frames that are complete.
  std::vector<MuxFrame> feed(ByteView bytes);
  bool malformed() const { return malformed_; }
  std::size_t buffered() const { return buffer_.size() - pos_; }

 private:
  Bytes buffer_;
  std::size_t pos_ = 0;
  bool malformed_ = false;
};

std::optional<MuxFrame> decode_mux_metadata(ByteView meta);

}  // namespace test_node
