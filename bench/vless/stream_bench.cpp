// Bytes per second through one VLESS stream on loopback. The peer is a plain thread on a
// blocking socket that drains (for writes) or feeds (for reads) as fast as it can, so
// the numbers are the client's own cost per byte.
//
//   plain_tls       no Vision: TLS records only
//   vision_padding  Vision blocks with padding inside TLS records
//   vision_direct   after the switch to direct copy: raw TCP

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>

#include "tw_proto/tls/stream.h"
#include "tw_proto/vless/stream.h"

namespace {

using namespace tw_proto;
using namespace tw_proto::vless;
using asio::ip::tcp;

enum Mode { kPlainTls = 0, kVisionPadding = 1, kVisionDirect = 2 };
constexpr std::size_t kChunk = 65536;
const std::array<std::uint8_t, 16> kUuid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

crypto::Aead aead(std::uint8_t fill) { return std::move(*crypto::Aead::create(Bytes(16, fill))); }
crypto::Nonce iv(std::uint8_t fill) {
  crypto::Nonce n;
  n.fill(fill);
  return n;
}

// Data that never looks like inner TLS, so Vision keeps padding.
Bytes payload(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(0x40 + i % 61);
  return out;
}

std::optional<VisionState> vision_for(Mode mode) {
  if (mode == kPlainTls) return std::nullopt;
  VisionState state(kUuid);
  state.inner_tls = true;
  state.inner_tls12 = true;  // padding goes on until whole application records come
  if (mode == kVisionDirect) {
    state.uuid_pending = false;
    state.write_padding = false;
    state.write_direct = true;
    state.read_padding = false;
    state.read_direct = true;
  }
  return state;
}

// A connected pair: the client's socket in `io`, the peer's as a blocking descriptor.
struct Pair {
  asio::io_context io;
  std::shared_ptr<tcp::socket> client;
  int peer = -1;

  Pair() {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    client = std::make_shared<tcp::socket>(io);
    client->connect(acceptor.local_endpoint());
    tcp::socket accepted = acceptor.accept();
    peer = accepted.release();
    client->set_option(tcp::no_delay(true));
  }
  ~Pair() {
    if (peer >= 0) ::close(peer);
  }
};

void bm_write(benchmark::State& state) {
  const Mode mode = static_cast<Mode>(state.range(0));
  Pair pair;
  std::atomic<bool> stop{false};
  std::thread drain([&] {
    std::vector<std::uint8_t> sink(1 << 20);
    while (!stop && ::recv(pair.peer, sink.data(), sink.size(), 0) > 0) {
    }
  });
  VlessStream stream = VlessStream::wrap(
      tls::TlsStream{tls::TlsReader(pair.client, tls::RecordReader(aead(0x22), iv(2))),
                     tls::TlsWriter(pair.client, tls::RecordWriter(aead(0x11), iv(1)))},
      vision_for(mode));
  VlessWriter& writer = stream.writer;
  const Bytes data = payload(kChunk);
  std::string error;
  for (auto _ : state) {
    bool ok = false;
    asio::co_spawn(
        pair.io,
        [&]() -> asio::awaitable<void> {
          tw::Status written = co_await writer.write_all(data);
          ok = static_cast<bool>(written);
          if (!written) error = written.error().report();
        },
        asio::detached);
    pair.io.restart();
    pair.io.run();
    if (!ok) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
  stop = true;
  ::shutdown(pair.peer, SHUT_RDWR);
  drain.join();
}

// What the node sends for one chunk of application data in each mode.
class Feed {
 public:
  explicit Feed(Mode mode) : mode_(mode), records_(aead(0x22), iv(2)), data_(payload(kChunk)) {}

  Bytes next() {
    if (mode_ == kVisionDirect) return data_;
    Bytes plaintext;
    if (first_) {
      plaintext = {0, 0};  // the response header
      if (mode_ == kVisionPadding) append(plaintext, kUuid);
      first_ = false;
    }
    if (mode_ == kPlainTls) {
      append(plaintext, data_);
    } else {
      // Blocks of 8,000 bytes with 150 bytes of padding, as a node pads bulk data.
      for (std::size_t at = 0; at < data_.size(); at += 8000) {
        const std::size_t n = std::min<std::size_t>(8000, data_.size() - at);
        put_u8(plaintext, kVisionContinue);
        put_u16(plaintext, static_cast<unsigned>(n));
        put_u16(plaintext, 150);
        append(plaintext, ByteView(data_).subspan(at, n));
        plaintext.insert(plaintext.end(), 150, 0x33);
      }
    }
    return std::move(*records_.seal_application_data(plaintext));
  }

 private:
  Mode mode_;
  tls::RecordWriter records_;
  Bytes data_;
  bool first_ = true;
};

void bm_read(benchmark::State& state) {
  const Mode mode = static_cast<Mode>(state.range(0));
  Pair pair;
  std::atomic<bool> stop{false};
  std::thread feed([&] {
    Feed source(mode);
    while (!stop) {
      const Bytes wire = source.next();
      std::size_t at = 0;
      while (at < wire.size()) {
        const long n = ::send(pair.peer, wire.data() + at, wire.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
      }
    }
  });
  auto stream = VlessStream::wrap(
      tls::TlsStream{tls::TlsReader(pair.client, tls::RecordReader(aead(0x22), iv(2))),
                     tls::TlsWriter(pair.client, tls::RecordWriter(aead(0x11), iv(1)))},
      vision_for(mode));
  std::size_t total = 0;
  for (auto _ : state) {
    bool ok = false;
    asio::co_spawn(
        pair.io,
        [&]() -> asio::awaitable<void> {
          ChunkResult chunk = co_await stream.reader.read_chunk();
          ok = chunk && *chunk;
          if (ok) total += (*chunk)->size();
        },
        asio::detached);
    pair.io.restart();
    pair.io.run();
    if (!ok) state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
  stop = true;
  ::shutdown(pair.peer, SHUT_RDWR);
  pair.client->close();
  feed.join();
}

void modes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"mode"});
  for (int mode : {kPlainTls, kVisionPadding, kVisionDirect}) b->Arg(mode);
}

BENCHMARK(bm_write)->Apply(modes)->UseRealTime();
BENCHMARK(bm_read)->Apply(modes)->UseRealTime();

}  // namespace
