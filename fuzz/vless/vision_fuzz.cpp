// Arbitrary writes go through the Vision writer step in an arbitrary state, behind a
// response header; the wire is cut into arbitrary chunks and read back through the
// response strip and the Vision reader step. Whatever the cuts, the reader must give
// back exactly what was written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tw_proto/vless/response.h"
#include "tw_proto/vless/vision.h"

namespace {

using tw_proto::Bytes;
using tw_proto::ByteView;
using namespace tw_proto::vless;

const std::array<std::uint8_t, 16> kUuid = {0xb8, 0x31, 0x38, 0x1d, 0x63, 0x24, 0x4d, 0x53,
                                            0xad, 0x4f, 0x8c, 0xda, 0x48, 0xb3, 0x08, 0x11};

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::uint8_t byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  std::size_t length(std::size_t max) { return static_cast<std::size_t>(byte() << 8 | byte()) % (max + 1); }
  ByteView take(std::size_t n) {
    n = std::min(n, size);
    ByteView out(data, n);
    data += n;
    size -= n;
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  VisionState writer(kUuid);
  const std::uint8_t flags = in.byte();
  writer.inner_tls = flags & 1;
  writer.inner_tls12 = flags & 2;
  writer.direct_allowed = flags & 4;
  writer.filter_budget = (flags >> 3) & 7;

  // The response header: version 0 and n bytes of addons.
  Bytes wire = {0, static_cast<std::uint8_t>(in.byte() % 8)};
  wire.insert(wire.end(), wire[1], 0xAB);

  Bytes written;
  std::vector<std::size_t> cuts;
  const int writes = 1 + in.byte() % 4;
  for (int i = 0; i < writes && in.size > 0; ++i) {
    const ByteView chunk = in.take(in.length(20000));
    tw_proto::append(written, chunk);
    const bool direct_before = writer.write_direct;
    const Bytes encoded = direct_before ? Bytes(chunk.begin(), chunk.end()) : vision_encode(chunk, writer);
    tw_proto::append(wire, encoded);
  }
  if (written.empty()) return 0;

  // The reader's filter is off: the written bytes are arbitrary, not an inner handshake.
  VisionState reader(kUuid);
  reader.filter_budget = 0;
  ResponseStrip strip;
  Bytes read;
  std::size_t at = 0;
  bool first = true;
  while (at < wire.size()) {
    std::size_t piece = 1 + in.length(5000);
    const std::size_t header_end = 2 + wire[1];
    // A first chunk of Vision data shorter than 21 bytes is not taken for a block, so the
    // first cut after the response header leaves a whole block start together.
    if (first && at + piece > header_end) piece = std::max(piece, header_end - at + 21);
    piece = std::min(piece, wire.size() - at);
    const Bytes plain = strip.feed(ByteView(wire).subspan(at, piece));
    if (!plain.empty()) {
      first = false;
      tw_proto::append(read, vision_decode(plain, reader));
    }
    at += piece;
  }
  if (read != written) std::abort();
  return 0;
}
