#pragma once
// The mux.cool frame format: many sub-streams, each named by a 16-bit id, share one
// VLESS connection. Pure byte code: it builds frames and splits a received byte stream
// into frames, and keeps no sub-stream state.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tw_proto/bytes.h"
#include "tw_proto/config.h"

namespace tw_proto::mux {

enum class Status : std::uint8_t { New = 1, Keep = 2, End = 3, KeepAlive = 4 };

inline constexpr std::uint8_t kOptionData = 0x01;
inline constexpr std::uint8_t kNetworkTcp = 1;
inline constexpr std::uint8_t kNetworkUdp = 2;

struct FrameMeta {
  std::uint16_t stream_id = 0;
  std::uint8_t status = 0;
  std::uint8_t option = 0;
  std::uint8_t network = 0;  // New frames only: 1 TCP, 2 UDP; 0 when not given
  std::optional<Destination> target;
  std::optional<std::array<std::uint8_t, 8>> global_id;  // UDP New frames only, opaque

  bool operator==(const FrameMeta&) const = default;
};

struct Frame {
  FrameMeta meta;
  std::optional<Bytes> data;

  bool operator==(const Frame&) const = default;
};

// The receive state of one connection. Consumed bytes stay at the front until enough of
// them pile up, so a frame costs no move of the rest.
struct FrameBuffer {
  Bytes bytes;
  std::size_t read_pos = 0;

  std::size_t unread() const { return bytes.size() - read_pos; }
};

// The metadata bytes, without the 2-byte length in front.
Bytes encode_metadata(const FrameMeta& meta);

// One whole frame. Data is written only when the option has the data bit; the caller
// keeps it within 65,535 bytes.
Bytes encode_frame(const FrameMeta& meta, std::optional<ByteView> data = std::nullopt);

// Appends `received` and returns the complete frames in order; an incomplete rest stays
// buffered. Malformed metadata empties the whole buffer (what followed it is lost too),
// and the frames split off before it are still returned.
std::vector<Frame> decode_frames(FrameBuffer& buffer, ByteView received);

// Exactly the L metadata bytes of one frame; nothing when malformed.
std::optional<FrameMeta> decode_metadata(ByteView meta);

// Bytes that begin with an address type byte: the address and the bytes it used.
std::optional<std::pair<Address, std::size_t>> decode_address(ByteView bytes);

}  // namespace tw_proto::mux
