#pragma once
// The server's encrypted flight as a fuzz input: the secrets a real handshake would have
// derived (so that a captured flight still authenticates), then the plaintext of each
// record the server sends. The harness seals every record under a fixed key, appends the
// records to the receive buffer in the pieces the input names and drives
// `ServerFlight::advance` over that buffer as the handshake does. Shared by the fuzz
// target and the test that captures its seeds from the test node.
//
// Layout: suite (1: 0 is 0x1301, 1 is 0x1302, 2 is 0x1303), auth key (32), server
// handshake traffic secret (the suite's hash length), transcript length (u16) and the
// transcript (ClientHello and ServerHello bodies), then chunks to the end:
//   control (1): bits 0-1 the kind (0: protected handshake record, 1: protected record
//     whose inner type follows as one byte, 2: a plaintext record whose outer type follows
//     as one byte, 3: bytes appended as they are); bit 2: three zero bytes of padding;
//     bit 7: the flight is advanced after this chunk (the bytes arrived);
//   length (u16) and the chunk's bytes (a shorter tail is taken as it is).

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include <openssl/crypto.h>

#include "tw_proto/bytes.h"
#include "tw_proto/reality.h"
#include "tw_proto/reality/flight.h"
#include "tw_proto/tls/key_schedule.h"
#include "tw_proto/tls/record.h"

namespace tw_fuzz::flight {

using tw_proto::ByteView;
using tw_proto::Bytes;

enum class ChunkKind : std::uint8_t { Handshake = 0, Typed = 1, Plain = 2, Raw = 3 };

struct Chunk {
  ChunkKind kind = ChunkKind::Handshake;
  std::uint8_t type = tw_proto::tls::kHandshake;  // inner type (Typed) or outer type (Plain)
  bool padded = false;
  bool deliver = true;
  Bytes bytes;
};

struct FlightInput {
  std::uint8_t suite = 0;
  std::array<std::uint8_t, 32> auth_key{};
  Bytes server_secret;
  Bytes transcript;
  std::vector<Chunk> chunks;
};

inline std::uint16_t suite_code(std::uint8_t selector) {
  static constexpr std::uint16_t kSuites[] = {0x1301, 0x1302, 0x1303};
  return kSuites[selector % 3];
}

inline std::optional<FlightInput> decode(ByteView in) {
  FlightInput out;
  std::size_t at = 0;
  if (in.size() < 1 + 32) return std::nullopt;
  out.suite = in[at++] % 3;
  const auto suite = tw_proto::tls::SuiteParams::of(suite_code(out.suite));
  if (!suite) return std::nullopt;
  std::copy_n(in.begin() + 1, 32, out.auth_key.begin());
  at += 32;
  if (in.size() < at + suite->hash_len() + 2) return std::nullopt;
  out.server_secret.assign(in.begin() + static_cast<std::ptrdiff_t>(at),
                           in.begin() + static_cast<std::ptrdiff_t>(at + suite->hash_len()));
  at += suite->hash_len();
  const std::size_t transcript_len = tw_proto::get_u16(in, at);
  at += 2;
  if (in.size() < at + transcript_len) return std::nullopt;
  out.transcript.assign(in.begin() + static_cast<std::ptrdiff_t>(at),
                        in.begin() + static_cast<std::ptrdiff_t>(at + transcript_len));
  at += transcript_len;
  while (at < in.size()) {
    Chunk chunk;
    const std::uint8_t control = in[at++];
    chunk.kind = static_cast<ChunkKind>(control & 3);
    chunk.padded = (control & 4) != 0;
    chunk.deliver = (control & 0x80) != 0;
    if (chunk.kind == ChunkKind::Typed || chunk.kind == ChunkKind::Plain) {
      if (at >= in.size()) break;
      chunk.type = in[at++];
    }
    if (at + 2 > in.size()) break;
    const std::size_t length = std::min<std::size_t>(tw_proto::get_u16(in, at), in.size() - at - 2);
    at += 2;
    chunk.bytes.assign(in.begin() + static_cast<std::ptrdiff_t>(at),
                       in.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    out.chunks.push_back(std::move(chunk));
  }
  return out;
}

inline Bytes encode(const FlightInput& input) {
  Bytes out;
  tw_proto::put_u8(out, input.suite);
  tw_proto::append(out, input.auth_key);
  tw_proto::append(out, input.server_secret);
  tw_proto::put_u16(out, static_cast<unsigned>(input.transcript.size()));
  tw_proto::append(out, input.transcript);
  for (const Chunk& chunk : input.chunks) {
    tw_proto::put_u8(out, static_cast<unsigned>(chunk.kind) | (chunk.padded ? 4u : 0u) | (chunk.deliver ? 0x80u : 0u));
    if (chunk.kind == ChunkKind::Typed || chunk.kind == ChunkKind::Plain) tw_proto::put_u8(out, chunk.type);
    tw_proto::put_u16(out, static_cast<unsigned>(chunk.bytes.size()));
    tw_proto::append(out, chunk.bytes);
  }
  return out;
}

// The fixed record key of the harness, with the suite's key length.
inline Bytes fixed_key(const tw_proto::tls::SuiteParams& suite) { return Bytes(suite.key_len, 0x5a); }
inline const tw_proto::crypto::Nonce& fixed_iv() {
  static const tw_proto::crypto::Nonce iv{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};
  return iv;
}

// Appends a chunk's record to the buffer, sealed under the fixed key at `sequence` when
// it is protected. Returns whether a protected record was written.
inline bool append_chunk(Bytes& buffer, const Chunk& chunk, const tw_proto::crypto::Aead& aead,
                         std::uint64_t sequence) {
  using namespace tw_proto::tls;
  switch (chunk.kind) {
    case ChunkKind::Handshake:
    case ChunkKind::Typed: {
      Bytes content = chunk.bytes;
      const std::uint8_t type = chunk.kind == ChunkKind::Handshake ? static_cast<std::uint8_t>(kHandshake) : chunk.type;
      // Padding: the real type goes inside, zeros after it; sealing the type as the last
      // content byte with zeros behind gives the same inner plaintext.
      if (chunk.padded) {
        content.push_back(type);
        content.insert(content.end(), 2, 0);
        return static_cast<bool>(seal_record_into(buffer, content, 0, aead, fixed_iv(), sequence));
      }
      return static_cast<bool>(seal_record_into(buffer, content, type, aead, fixed_iv(), sequence));
    }
    case ChunkKind::Plain:
      tw_proto::put_u8(buffer, chunk.type);
      tw_proto::put_u16(buffer, 0x0303);
      tw_proto::put_u16(buffer, static_cast<unsigned>(chunk.bytes.size()));
      tw_proto::append(buffer, chunk.bytes);
      return false;
    case ChunkKind::Raw:
      tw_proto::append(buffer, chunk.bytes);
      return false;
  }
  return false;
}

struct FlightRun {
  bool finished = false;         // advance() reported the server's Finished
  bool failed = false;           // advance() returned an error
  std::size_t finished_end = 0;  // its offset
  Bytes transcript;              // the flight's transcript at the end
};

[[noreturn]] inline void violated() { std::abort(); }

// Walks whole records from the start: is `offset` the end of one?
inline bool on_record_boundary(ByteView buffer, std::size_t offset) {
  std::size_t at = 0;
  while (at < offset) {
    const std::size_t length = tw_proto::tls::whole_record_length(buffer.subspan(at));
    if (length == 0) return false;
    at += length;
  }
  return at == offset;
}

// Does the transcript past the handshake's first messages hold a Certificate that passes
// the REALITY check, and does the last Finished in it carry the verify data of what came
// before it? Both must hold whenever the flight reports its Finished.
inline bool authenticated(const tw_proto::tls::SuiteParams& suite, const FlightInput& input, ByteView transcript) {
  if (transcript.size() < input.transcript.size()) return false;
  bool certificate_ok = false;
  std::size_t at = input.transcript.size();
  while (at + 4 <= transcript.size()) {
    const std::uint8_t type = transcript[at];
    const std::size_t length = tw_proto::get_u24(transcript, at + 1);
    if (at + 4 + length > transcript.size()) return false;
    const ByteView body = transcript.subspan(at + 4, length);
    if (type == 11 && !certificate_ok) {
      if (!tw_proto::reality::verify_certificate(body, input.auth_key)) return false;
      certificate_ok = true;
    }
    if (type == 20) {
      if (!certificate_ok) return false;
      const Bytes expected = tw_proto::tls::finished_verify_data(suite, input.server_secret, transcript.first(at));
      return body.size() == expected.size() && CRYPTO_memcmp(body.data(), expected.data(), expected.size()) == 0;
    }
    at += 4 + length;
  }
  return false;
}

// Drives the flight over the input's records; aborts when an invariant breaks.
inline FlightRun run(const FlightInput& input) {
  using namespace tw_proto;
  FlightRun outcome;
  const auto suite = tls::SuiteParams::of(suite_code(input.suite));
  if (!suite) violated();
  tls::HandshakeKeys keys;
  keys.server_traffic_secret = input.server_secret;
  keys.server_key = fixed_key(*suite);
  keys.server_iv = fixed_iv();
  auto sealer = suite->cipher(keys.server_key);
  if (!sealer) violated();
  auto flight = reality::ServerFlight::create(*suite, keys, input.auth_key, input.transcript);
  if (!flight) violated();

  Bytes buffer;
  std::uint64_t sequence = 0;
  for (std::size_t i = 0; i < input.chunks.size(); ++i) {
    const Chunk& chunk = input.chunks[i];
    if (append_chunk(buffer, chunk, *sealer, sequence)) ++sequence;
    if (!chunk.deliver && i + 1 < input.chunks.size()) continue;
    auto step = flight->advance(buffer);
    if (!step) {
      outcome.failed = true;
      break;
    }
    if (!*step) continue;
    const std::size_t end = **step;
    // The Finished's record ends inside what was received, on a record boundary, and
    // only an authenticated flight gets this far.
    if (end == 0 || end > buffer.size() || !on_record_boundary(buffer, end)) violated();
    if (!authenticated(*suite, input, flight->transcript())) violated();
    outcome.finished = true;
    outcome.finished_end = end;
    break;
  }
  // The transcript only grows from what the handshake gave it.
  const Bytes& transcript = flight->transcript();
  if (transcript.size() < input.transcript.size() ||
      !std::equal(input.transcript.begin(), input.transcript.end(), transcript.begin()))
    violated();
  outcome.transcript = transcript;
  return outcome;
}

}  // namespace tw_fuzz::flight
