#include "test_node/mux_frames.h"

namespace test_node {

static void put_target(Bytes& out, const VlessTarget& t) {
  put_u16(out, t.port);
  switch (t.kind) {
    case VlessTarget::Kind::Ipv4: put_u8(out, 1); put_bytes(out, t.ip); break;
    case VlessTarget::Kind::Domain:
      put_u8(out, 2);
      put_u8(out, static_cast<unsigned>(t.name.size()));
      put_text(out, t.name);
      break;
    case VlessTarget::Kind::Ipv6: put_u8(out, 3); put_bytes(out, t.ip); break;
  }
}

Bytes encode_mux_frame(const MuxFrame& frame) {
  Bytes meta;
  put_u16(meta, frame.id);
  put_u8(meta, static_cast<unsigned>(frame.status));
  put_u8(meta, frame.option);
  if (frame.status == MuxStatus::New && frame.network != MuxNetwork::None && frame.target) {
    put_u8(meta, static_cast<unsigned>(frame.network));
    put_target(meta, *frame.target);
  }
  Bytes out;
  put_u16(out, static_cast<unsigned>(meta.size()));
  put_bytes(out, meta);
  if ((frame.option & 1) && frame.data) {
    put_u16(out, static_cast<unsigned>(frame.data->size()));
    put_bytes(out, *frame.data);
  }
  return out;
}

std::optional<MuxFrame> decode_mux_metadata(ByteView meta) {
  if (meta.size() < 4) return std::nullopt;
  MuxFrame f;
  f.id = static_cast<std::uint16_t>(get_u16(meta, 0));
  unsigned status = meta[2];
  f.option = meta[3];
  if (status < 1 || status > 4) return std::nullopt;
  f.status = static_cast<MuxStatus>(status);
  if (f.status != MuxStatus::New) return f;
  if (meta.size() < 7 || (meta[4] != 1 && meta[4] != 2)) return std::nullopt;
  f.network = static_cast<MuxNetwork>(meta[4]);
  std::size_t used = 0;
  auto target = parse_address(meta.subspan(7), used);
  if (!target) return std::nullopt;
  target->port = static_cast<std::uint16_t>(get_u16(meta, 5));
  f.target = std::move(target);
  return f;
}

std::vector<MuxFrame> MuxDecoder::feed(ByteView bytes) {
  std::vector<MuxFrame> frames;
  if (malformed_) return frames;
  put_bytes(buffer_, bytes);
  while (buffer_.size() - pos_ >= 2) {
    ByteView rest = ByteView(buffer_).subspan(pos_);
    std::size_t meta_len = get_u16(rest, 0);
    if (rest.size() < meta_len + 2) break;
    auto frame = decode_mux_metadata(rest.subspan(2, meta_len));
    if (!frame) {
      malformed_ = true;
      buffer_.clear();
      pos_ = 0;
      return frames;
    }
    std::size_t used = meta_len + 2;
    if (frame->option & 1) {
      if (rest.size() < meta_len + 4) break;
      std::size_t data_len = get_u16(rest, meta_len + 2);
      if (rest.size() < meta_len + 4 + data_len) break;
      auto data = rest.subspan(meta_len + 4, data_len);
      frame->data = Bytes(data.begin(), data.end());
      used = meta_len + 4 + data_len;
    }
    frames.push_back(std::move(*frame));
    pos_ += used;
  }
  if (pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = 0;
  } else if (pos_ > 4096) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
  }
  return frames;
}

}  // namespace test_node
