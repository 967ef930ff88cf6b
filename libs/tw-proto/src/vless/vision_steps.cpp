#include "tw_proto/vless/vision.h"

namespace tw_proto::vless {
namespace {

bool is_client_hello(ByteView data) { return data.size() >= 6 && data[0] == 22 && data[1] == 3 && data[5] == 1; }

// True when `data` is a run of whole inner application-data records, ending exactly at
// its end.
bool whole_application_records(ByteView data) {
  if (data.size() < 5) return false;
  std::size_t at = 0;
  while (at < data.size()) {
    if (data.size() - at < 5) return false;
    if (data[at] != 23 || data[at + 1] != 3 || data[at + 2] != 3) return false;
    const std::size_t end = at + 5 + get_u16(data, at + 3);
    if (end > data.size()) return false;
    at = end;
  }
  return true;
}

// Parts of a write: 8,192-byte chunks, each cut once more by vision_split.
std::vector<ByteView> parts_of(ByteView data) {
  std::vector<ByteView> parts;
  if (data.size() <= kVisionMaxBlock) return vision_split(data);
  for (std::size_t at = 0; at < data.size(); at += kVisionMaxBlock) {
    for (ByteView part : vision_split(data.subspan(at, std::min(kVisionMaxBlock, data.size() - at)))) {
      parts.push_back(part);
    }
  }
  return parts;
}

}  // namespace

Bytes vision_encode(ByteView data, VisionState& state) {
  if (!state.inner_tls && is_client_hello(data)) state.inner_tls = true;
  if (state.write_direct || !state.write_padding) return Bytes(data.begin(), data.end());

  const bool records = whole_application_records(data);
  const std::vector<ByteView> parts = parts_of(data);
  Bytes out;
  out.reserve(data.size() + parts.size() * (kVisionUserIdLen + kVisionHeaderLen + 1400));

  const bool starts_application_data = data.size() >= 6 && data[0] == 0x17 && data[1] == 0x03 && data[2] == 0x03;
  if (state.inner_tls && records && starts_application_data) {
    // The inner handshake is over: the last block ends the padding, and asks for direct
    // copy when the inner connection proved to be TLS 1.3.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      vision_pad_block_into(out, parts[i], kVisionContinue, true, state);
    }
    std::uint8_t last = kVisionEnd;
    if (state.direct_allowed) {
      last = kVisionDirect;
      state.write_direct = true;
    }
    state.write_padding = false;
    vision_pad_block_into(out, parts.back(), last, false, state);
    return out;
  }

  const bool long_padding = state.inner_tls;
  if (state.inner_tls12 || state.filter_budget > 1) {
    for (ByteView part : parts) vision_pad_block_into(out, part, kVisionContinue, long_padding, state);
    return out;
  }

  // Not TLS, or the filter gave up on it: stop padding after this write.
  state.write_padding = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::uint8_t command = i + 1 == parts.size() ? kVisionEnd : kVisionContinue;
    vision_pad_block_into(out, parts[i], command, long_padding, state);
  }
  return out;
}

Bytes vision_decode(ByteView chunk, VisionState& state) {
  // Deliberately after unpadding, not on the raw chunk as one might expect: the filter
  // looks for the inner ServerHello among the application's bytes, and the node's blocks
  // put their header (and, first, the user id) in front of it, where a filter on the raw
  // chunk would never see its record header.
  const bool filtering = state.filter_budget > 0;
  const std::int32_t budget_after = filtering ? state.filter_budget - 1 : state.filter_budget;

  Bytes out;
  if (state.read_direct || (!state.read_padding && budget_after <= 0)) {
    out.assign(chunk.begin(), chunk.end());
  } else {
    out = vision_unpad(chunk, state);
    // A block header cut by the chunk's end is kept (header_left) and finished from the
    // next chunk rather than read as data, and it counts as a block in progress: its
    // command byte alone must not end the unpadding before the block's padding is dropped.
    if (state.header_left > 0 || state.content_left > 0 || state.padding_left > 0 ||
        state.command == kVisionContinue) {
      state.read_padding = true;
    } else if (state.command == kVisionEnd) {
      state.read_padding = false;
    } else if (state.command == kVisionDirect) {
      state.read_padding = false;
      state.read_direct = true;
    }
  }
  if (filtering) vision_filter_tls(out, state);
  return out;
}

}  // namespace tw_proto::vless
