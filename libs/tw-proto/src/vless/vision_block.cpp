#include <algorithm>

#include "tw_proto/vless/padding_random.h"
#include "tw_proto/vless/vision.h"

namespace tw_proto::vless {

void vision_pad_block_into(Bytes& out, ByteView part, std::uint8_t command, bool long_padding, VisionState& state) {
  const auto& seeds = state.vision_seeds;
  const auto length = static_cast<std::int64_t>(part.size());
  std::int64_t padding = 0;
  if (long_padding && length < static_cast<std::int64_t>(seeds[0])) {
    padding = static_cast<std::int64_t>(padding_draw(seeds[1])) + seeds[2] - length;
  } else {
    padding = padding_draw(seeds[3]);
  }
  const std::int64_t room = static_cast<std::int64_t>(kVisionMaxPayload) - length;
  padding = std::min(padding, room);
  if (padding < 1) padding = 0;

  const std::size_t start = out.size();
  out.reserve(start + kVisionUserIdLen + kVisionHeaderLen + part.size() + static_cast<std::size_t>(padding));
  if (state.uuid_pending) {
    append(out, state.uuid);
    state.uuid_pending = false;
  }
  put_u8(out, command);
  put_u16(out, static_cast<unsigned>(part.size()));
  put_u16(out, static_cast<unsigned>(padding));
  append(out, part);
  const std::size_t fill_at = out.size();
  out.resize(fill_at + static_cast<std::size_t>(padding));
  padding_fill(std::span(out).subspan(fill_at));
}

Bytes vision_pad_block(ByteView part, std::uint8_t command, bool long_padding, VisionState& state) {
  Bytes out;
  vision_pad_block_into(out, part, command, long_padding, state);
  return out;
}

std::vector<ByteView> vision_split(ByteView data) {
  if (data.size() < kVisionMaxPayload) return {data};
  // The last inner application-data record that starts where both parts fit a block.
  constexpr std::size_t kFirst = kVisionUserIdLen + kVisionHeaderLen;  // 21
  std::size_t cut = data.size() / 2;
  for (std::size_t i = std::min(data.size() - 3, kVisionMaxPayload); i >= kFirst; --i) {
    if (data[i] == 0x17 && data[i + 1] == 0x03 && data[i + 2] == 0x03) {
      cut = i;
      break;
    }
  }
  return {data.first(cut), data.subspan(cut)};
}

Bytes vision_unpad(ByteView chunk, VisionState& state) {
  Bytes out;
  std::size_t at = 0;
  if (state.header_left == -1 && state.content_left == -1 && state.padding_left == -1) {
    if (chunk.empty()) return out;
    if (chunk.size() <= kVisionUserIdLen + 4 ||
        !std::equal(state.uuid.begin(), state.uuid.end(), chunk.begin())) {
      out.assign(chunk.begin(), chunk.end());
      return out;
    }
    at = kVisionUserIdLen;
    state.header_left = kVisionHeaderLen;
  }
  out.reserve(chunk.size() - at);

  for (;;) {
    while (state.header_left > 0 && at < chunk.size()) {
      const std::uint8_t byte = chunk[at++];
      switch (state.header_left) {
        case 5: state.command = byte; break;
        case 4: state.content_left = byte << 8; break;
        case 3: state.content_left |= byte; break;
        case 2: state.padding_left = byte << 8; break;
        case 1: state.padding_left |= byte; break;
      }
      --state.header_left;
    }
    if (state.header_left > 0) break;  // the header goes on in the next chunk
    if (state.content_left > 0) {
      const std::size_t take = std::min<std::size_t>(state.content_left, chunk.size() - at);
      append(out, chunk.subspan(at, take));
      at += take;
      state.content_left -= static_cast<std::int32_t>(take);
      if (state.content_left > 0) break;
    }
    if (state.padding_left > 0) {
      const std::size_t drop = std::min<std::size_t>(state.padding_left, chunk.size() - at);
      at += drop;
      state.padding_left -= static_cast<std::int32_t>(drop);
      if (state.padding_left > 0) break;
    }
    // The block is complete.
    if (state.command == kVisionContinue) {
      state.header_left = kVisionHeaderLen;
      if (at == chunk.size()) break;
      continue;
    }
    state.header_left = state.content_left = state.padding_left = -1;
    append(out, chunk.subspan(at));
    break;
  }
  return out;
}

}  // namespace tw_proto::vless
