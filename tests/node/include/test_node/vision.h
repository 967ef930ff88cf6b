#pragma once
// XTLS Vision from the node's side: it unpads the client's blocks, watches the inner
// TLS handshake in the data it relays back, pads its own blocks and decides when
// each direction switches to direct copy.

#include <mutex>

#include "test_node/bytes.h"

namespace test_node {

inline constexpr std::uint8_t kVisionContinue = 0;
inline constexpr std::uint8_t kVisionEnd = 1;
inline constexpr std::uint8_t kVisionDirect = 2;

// One padded block: user id (when `with_uuid`), command, lengths, content, padding.
Bytes vision_block(ByteView uuid, bool with_uuid, std::uint8_t command, ByteView content,
                   std::size_t padding);

// Splits a write the way a Vision writer does: parts of at most 8,171 bytes, cut at
// an inner application-data record where possible.
std::vector<ByteView> vision_split(ByteView data);

class VisionServer {
 public:
  VisionServer(Bytes uuid, bool allow_direct);

  // The client's plaintext, one chunk at a time. False when the stream is not Vision
  // (the first block lacks the user id); `out` gets the application's bytes.
  bool decode_uplink(ByteView chunk, Bytes& out);
  // True once the client's direct-copy command has been read: later client bytes
  // arrive raw on the TCP connection.
  bool uplink_direct() const;

  // Wraps bytes from the target for the client. After the call that returns with
  // `downlink_direct()` set, the node writes target bytes raw to the TCP connection.
  Bytes encode_downlink(ByteView data);
  bool downlink_direct() const;
  bool downlink_padding() const;
  // The node's first block goes out without the user id (a fault for tests).
  void omit_uuid();

 private:
  void filter_tls(ByteView data);

  mutable std::mutex mutex_;
  Bytes uuid_;
  bool allow_direct_;
  // uplink parse
  Bytes uuid_buffer_;
  bool uuid_seen_ = false;
  int header_left_ = -1, content_left_ = -1, padding_left_ = -1;
  std::uint8_t command_ = 0;
  bool read_padding_ = true, read_direct_ = false;
  // inner TLS, from both directions
  bool inner_tls_ = false, inner_tls12_ = false, direct_allowed_ = false;
  std::int64_t server_hello_left_ = -1;
  int filter_budget_ = 8;
  std::uint16_t inner_cipher_ = 0;
  // downlink writer
  bool uuid_pending_ = true, write_padding_ = true, write_direct_ = false;
};

}  // namespace test_node
