// Frames made from arbitrary fields are encoded, the wire is cut into arbitrary chunks and
// split again: every frame must come back as it was, in order, with nothing left over.
// Then the raw input itself goes through the splitter, which must stay consistent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>

#include "tw_proto/mux/frame.h"

namespace {

using tw_proto::Bytes;
using tw_proto::ByteView;
using namespace tw_proto::mux;

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::uint8_t byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() << 8 | byte()); }
};

tw_proto::Address address(Input& in) {
  switch (in.byte() % 3) {
    case 0: {
      asio::ip::address_v4::bytes_type b;
      for (auto& x : b) x = in.byte();
      return tw_proto::Address::ip(asio::ip::address_v4(b));
    }
    case 1: {
      asio::ip::address_v6::bytes_type b;
      for (auto& x : b) x = in.byte();
      return tw_proto::Address::ip(asio::ip::address_v6(b));
    }
    default: {
      // ASCII names: the decoder's replacement of bad UTF-8 would change other names.
      std::string name(in.byte() % 64, 'a');
      for (auto& c : name) c = static_cast<char>('a' + in.byte() % 26);
      return tw_proto::Address::domain(name);
    }
  }
}

// A frame as the decoder gives it back: only what the wire can carry.
Frame frame(Input& in) {
  Frame f;
  f.meta.stream_id = in.u16();
  f.meta.status = static_cast<std::uint8_t>(1 + in.byte() % 4);
  f.meta.option = in.byte();
  if (f.meta.status == 1) {
    f.meta.network = static_cast<std::uint8_t>(1 + in.byte() % 2);
    f.meta.target = tw_proto::Destination{address(in), in.u16()};
    if (f.meta.network == kNetworkUdp && (in.byte() & 1)) {
      std::array<std::uint8_t, 8> id;
      for (auto& x : id) x = in.byte();
      f.meta.global_id = id;
    }
  }
  if (f.meta.option & kOptionData) {
    const std::size_t n = in.byte() % 200;
    if (n > 0) {
      Bytes data(n);
      for (auto& x : data) x = in.byte();
      f.data = std::move(data);
    }
  }
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  std::vector<Frame> sent;
  Bytes wire;
  const std::size_t count = in.byte() % 16;
  for (std::size_t i = 0; i < count; ++i) {
    sent.push_back(frame(in));
    const Frame& f = sent.back();
    tw_proto::append(wire, encode_frame(f.meta, f.data ? std::optional<ByteView>(*f.data)
                                                       : (f.meta.option & kOptionData) ? std::optional<ByteView>(ByteView())
                                                                                        : std::nullopt));
  }
  FrameBuffer buffer;
  std::vector<Frame> got;
  std::size_t at = 0;
  while (at < wire.size()) {
    const std::size_t cut = std::min<std::size_t>(wire.size() - at, 1 + in.byte() % 64);
    for (auto& f : decode_frames(buffer, ByteView(wire).subspan(at, cut))) got.push_back(std::move(f));
    at += cut;
  }
  if (got != sent || buffer.unread() != 0) std::abort();

  // Raw bytes: whatever they are, the buffer's position stays within it.
  FrameBuffer raw;
  ByteView rest(data, size);
  while (!rest.empty()) {
    const std::size_t cut = std::min<std::size_t>(rest.size(), 1 + rest[0] % 97);
    decode_frames(raw, rest.first(cut));
    if (raw.read_pos > raw.bytes.size()) std::abort();
    rest = rest.subspan(cut);
  }
  return 0;
}
