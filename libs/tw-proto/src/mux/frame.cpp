#include "tw_proto/mux/frame.h"

#include <algorithm>
#include <string>

#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>

namespace tw_proto::mux {
namespace {

constexpr std::size_t kCompactAfter = 4096;

// The length of a valid UTF-8 sequence starting at `at`, or 0 when it is not one.
std::size_t utf8_sequence(ByteView s, std::size_t at) {
  const std::uint8_t b = s[at];
  std::size_t need = 0;
  std::uint8_t lo = 0x80, hi = 0xbf;
  if (b < 0x80) return 1;
  if (b >= 0xc2 && b <= 0xdf) need = 1;
  else if (b == 0xe0) need = 2, lo = 0xa0;
  else if (b == 0xed) need = 2, hi = 0x9f;
  else if (b >= 0xe1 && b <= 0xef) need = 2;
  else if (b == 0xf0) need = 3, lo = 0x90;
  else if (b >= 0xf1 && b <= 0xf3) need = 3;
  else if (b == 0xf4) need = 3, hi = 0x8f;
  else return 0;
  for (std::size_t i = 1; i <= need; ++i) {
    if (at + i >= s.size()) return 0;
    const std::uint8_t c = s[at + i];
    if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xbf)) return 0;
  }
  return need + 1;
}

// Invalid sequences become U+FFFD, one per maximal invalid prefix.
std::string utf8_lossy(ByteView s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t n = utf8_sequence(s, i);
    if (n > 0) {
      out.append(reinterpret_cast<const char*>(s.data() + i), n);
      i += n;
      continue;
    }
    out += "\xEF\xBF\xBD";
    // Skip the lead byte and the continuation bytes that still fitted its pattern.
    std::size_t skip = 1;
    const std::uint8_t b = s[i];
    std::size_t need = b >= 0xf0 ? 3 : b >= 0xe0 ? 2 : b >= 0xc2 ? 1 : 0;
    if (b > 0xf4) need = 0;
    for (std::size_t k = 1; k <= need && i + k < s.size(); ++k) {
      const std::uint8_t c = s[i + k];
      std::uint8_t lo = 0x80, hi = 0xbf;
      if (k == 1) {
        if (b == 0xe0) lo = 0xa0;
        if (b == 0xed) hi = 0x9f;
        if (b == 0xf0) lo = 0x90;
        if (b == 0xf4) hi = 0x8f;
      }
      if (c < lo || c > hi) break;
      ++skip;
    }
    i += skip;
  }
  return out;
}

}  // namespace

Bytes encode_metadata(const FrameMeta& meta) {
  Bytes out;
  out.reserve(32);
  put_u16(out, meta.stream_id);
  put_u8(out, meta.status);
  put_u8(out, meta.option);
  if (meta.status == static_cast<std::uint8_t>(Status::New) && meta.network != 0 && meta.target) {
    Bytes address;
    // A name too long for its length byte has no wire form; the frame then names no target.
    if (meta.target->address.encode(address)) {
      put_u8(out, meta.network);
      put_u16(out, meta.target->port);
      append(out, address);
      if (meta.network == kNetworkUdp && meta.global_id) append(out, *meta.global_id);
    }
  }
  return out;
}

Bytes encode_frame(const FrameMeta& meta, std::optional<ByteView> data) {
  const Bytes metadata = encode_metadata(meta);
  const bool with_data = data && (meta.option & kOptionData) != 0;
  Bytes out;
  out.reserve(metadata.size() + 4 + (with_data ? data->size() : 0));
  put_u16(out, static_cast<unsigned>(metadata.size()));
  append(out, metadata);
  if (with_data) {
    put_u16(out, static_cast<unsigned>(data->size()));
    append(out, *data);
  }
  return out;
}

std::optional<std::pair<Address, std::size_t>> decode_address(ByteView bytes) {
  if (bytes.empty()) return std::nullopt;
  switch (bytes[0]) {
    case 1: {
      if (bytes.size() < 5) return std::nullopt;
      asio::ip::address_v4::bytes_type v4;
      std::copy_n(bytes.begin() + 1, 4, v4.begin());
      return std::pair{Address::ip(asio::ip::address_v4(v4)), std::size_t{5}};
    }
    case 2: {
      if (bytes.size() < 2) return std::nullopt;
      const std::size_t n = bytes[1];
      if (bytes.size() < n + 2) return std::nullopt;
      return std::pair{Address::domain(utf8_lossy(bytes.subspan(2, n))), n + 2};
    }
    case 3: {
      if (bytes.size() < 17) return std::nullopt;
      asio::ip::address_v6::bytes_type v6;
      std::copy_n(bytes.begin() + 1, 16, v6.begin());
      return std::pair{Address::ip(asio::ip::address_v6(v6)), std::size_t{17}};
    }
    default:
      return std::nullopt;
  }
}

std::optional<FrameMeta> decode_metadata(ByteView meta) {
  if (meta.size() < 4) return std::nullopt;
  FrameMeta out;
  out.stream_id = static_cast<std::uint16_t>(get_u16(meta, 0));
  out.status = meta[2];
  out.option = meta[3];
  switch (out.status) {
    case 2:
    case 3:
    case 4:
      return out;
    case 1:
      break;
    default:
      return std::nullopt;
  }
  if (meta.size() < 7) return std::nullopt;
  out.network = meta[4];
  if (out.network != kNetworkTcp && out.network != kNetworkUdp) return std::nullopt;
  const auto port = static_cast<std::uint16_t>(get_u16(meta, 5));
  auto address = decode_address(meta.subspan(7));
  if (!address) return std::nullopt;
  out.target = Destination{std::move(address->first), port};
  const std::size_t after = 7 + address->second;
  if (out.network == kNetworkUdp && meta.size() - after >= 8) {
    std::array<std::uint8_t, 8> id;
    std::copy_n(meta.begin() + static_cast<std::ptrdiff_t>(after), 8, id.begin());
    out.global_id = id;
  }
  return out;
}

std::vector<Frame> decode_frames(FrameBuffer& buffer, ByteView received) {
  append(buffer.bytes, received);
  std::vector<Frame> frames;
  while (buffer.unread() >= 2) {
    const ByteView rest = ByteView(buffer.bytes).subspan(buffer.read_pos);
    const std::size_t meta_len = get_u16(rest, 0);
    if (rest.size() < meta_len + 2) break;
    auto meta = decode_metadata(rest.subspan(2, meta_len));
    if (!meta) {
      buffer.bytes.clear();
      buffer.read_pos = 0;
      return frames;
    }
    Frame frame{std::move(*meta), std::nullopt};
    std::size_t used = meta_len + 2;
    if ((frame.meta.option & kOptionData) != 0) {
      if (rest.size() < meta_len + 4) break;
      const std::size_t data_len = get_u16(rest, meta_len + 2);
      if (rest.size() < meta_len + 4 + data_len) break;
      if (data_len > 0) {
        const auto from = rest.begin() + static_cast<std::ptrdiff_t>(meta_len + 4);
        frame.data.emplace(from, from + static_cast<std::ptrdiff_t>(data_len));
      }
      used = meta_len + 4 + data_len;
    }
    frames.push_back(std::move(frame));
    buffer.read_pos += used;
  }
  if (buffer.read_pos > kCompactAfter) {
    Bytes fresh(buffer.bytes.begin() + static_cast<std::ptrdiff_t>(buffer.read_pos), buffer.bytes.end());
    buffer.bytes = std::move(fresh);
    buffer.read_pos = 0;
  } else if (buffer.read_pos != 0 && buffer.unread() == 0) {
    buffer.bytes.clear();
    buffer.read_pos = 0;
  }
  return frames;
}

}  // namespace tw_proto::mux
