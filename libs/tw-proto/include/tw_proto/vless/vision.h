#pragma once
// XTLS Vision on byte spans: the per-connection state, the block format, the writer step
// (bytes the user sends towards the node) and the reader step (the node's plaintext).
// The steps run under the state's mutex and never do I/O; the VLESS stream does the
// actual bypass of the TLS layer once a direction has switched to direct copy.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "tw_proto/bytes.h"

namespace tw_proto::vless {

inline constexpr std::size_t kVisionUserIdLen = 16;
inline constexpr std::size_t kVisionHeaderLen = 5;  // command, content length, padding length
// A client block, user id included, is at most this long.
inline constexpr std::size_t kVisionMaxBlock = 8192;
// Content plus padding of one block.
inline constexpr std::size_t kVisionMaxPayload = kVisionMaxBlock - kVisionUserIdLen - kVisionHeaderLen;  // 8,171

enum VisionCommand : std::uint8_t { kVisionContinue = 0, kVisionEnd = 1, kVisionDirect = 2 };

struct VisionState {
  explicit VisionState(const std::array<std::uint8_t, 16>& user_id,
                       const std::array<std::uint32_t, 4>& seeds = {900, 500, 900, 256})
      : uuid(user_id), vision_seeds(seeds) {}

  std::array<std::uint8_t, 16> uuid;
  std::array<std::uint32_t, 4> vision_seeds;
  std::int64_t server_hello_left = -1;
  std::int32_t filter_budget = 8;
  std::int32_t header_left = -1;
  std::int32_t content_left = -1;
  std::int32_t padding_left = -1;
  std::uint8_t command = 0;
  std::uint16_t inner_cipher_suite = 0;
  bool uuid_pending = true;
  bool direct_allowed = false;
  bool inner_tls12 = false;
  bool inner_tls = false;
  bool write_padding = true;
  bool write_direct = false;
  bool read_padding = true;
  bool read_direct = false;
};

// The state both halves of one connection share.
struct SharedVision {
  explicit SharedVision(VisionState initial) : state(std::move(initial)) {}
  std::mutex mutex;
  VisionState state;
};

// One block for `part` (at most 8,171 bytes; empty for a padding-only block). The user id
// goes in front while `uuid_pending` is set, which this clears.
Bytes vision_pad_block(ByteView part, std::uint8_t command, bool long_padding, VisionState& state);
// Appends the block to `out` (the writer step builds all blocks in one buffer).
void vision_pad_block_into(Bytes& out, ByteView part, std::uint8_t command, bool long_padding, VisionState& state);

// At most 8,192 bytes in, one or two parts out. Inputs of 8,171 bytes and more are cut at
// the last inner application-data record start between 21 and 8,171, else in halves.
std::vector<ByteView> vision_split(ByteView data);

// The writer step: the bytes to put on the connection for `data`.
Bytes vision_encode(ByteView data, VisionState& state);

// The reader step: the application's bytes in one chunk of the node's plaintext.
Bytes vision_decode(ByteView chunk, VisionState& state);

// The block parser behind the reader step; the counters carry a parse across chunks.
Bytes vision_unpad(ByteView chunk, VisionState& state);

// Watches the inner TLS handshake in the application's bytes from the node, for at most
// `filter_budget` chunks: a ServerHello naming TLS 1.3 with a TLS 1.3 suite allows
// direct copy.
void vision_filter_tls(ByteView chunk, VisionState& state);

}  // namespace tw_proto::vless
