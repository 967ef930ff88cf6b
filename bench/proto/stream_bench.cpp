// Handshakes per second against libssl on loopback, and the bulk write throughput of one
// TlsStream beside OpenSSL's own TLS 1.3 client to the same server.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>

#include "libssl_peer.h"
#include "tw_proto/reality/handshake.h"

namespace {

using namespace tw_proto;
using namespace std::chrono_literals;
using asio::ip::tcp;

crypto::Key32 node_key() {
  crypto::Key32 k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return k;
}

RealityParams params() {
  return {"bench.test", {0x12}, crypto::x25519_public(node_key()), tls::Fingerprint::Chrome120};
}

// Runs one coroutine to its end on a fresh io_context.
template <class F>
void run(F body) {
  asio::io_context io;
  asio::co_spawn(io, body(io), [](std::exception_ptr e) {
    if (e) std::abort();
  });
  io.run();
}

void BM_HandshakeWithLibssl(benchmark::State& state) {
  bench_proto::LibsslRealityServer server(node_key());
  std::size_t failures = 0;
  for (auto _ : state) {
    run([&](asio::io_context& io) -> asio::awaitable<void> {
      tcp::socket socket(io);
      co_await socket.async_connect({asio::ip::address_v4::loopback(), server.port()}, asio::use_awaitable);
      auto stream = co_await reality::handshake_with(std::move(socket), params(), reality::HandshakeSecrets::draw(), 10s);
      if (!stream) ++failures;
    });
  }
  state.counters["handshakes_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_HandshakeWithLibssl)->UseRealTime()->Unit(benchmark::kMicrosecond);

constexpr std::size_t kBulk = 64u << 20;   // bytes per measurement
constexpr std::size_t kChunk = 256u << 10; // bytes per write call

// Seconds for our client to push kBulk bytes through one TlsStream.
double ours_seconds(std::uint16_t port) {
  double seconds = 0;
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    tcp::socket socket(io);
    co_await socket.async_connect({asio::ip::address_v4::loopback(), port}, asio::use_awaitable);
    auto stream = co_await reality::handshake_with(std::move(socket), params(), reality::HandshakeSecrets::draw(), 10s);
    if (!stream) std::abort();
    const Bytes data(kChunk, 'x');
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t sent = 0; sent < kBulk; sent += kChunk) {
      tw::Status ok = co_await stream->writer.write_all(data);
      if (!ok) std::abort();
    }
    tw::Status closed = co_await stream->writer.shutdown();
    (void)closed;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  return seconds;
}

void BM_BulkWriteVersusOpenSsl(benchmark::State& state) {
  bench_proto::LibsslRealityServer server(node_key());
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    ours += ours_seconds(server.port());
    const auto start = std::chrono::steady_clock::now();
    if (!bench_proto::libssl_client_write(server.port(), kBulk, kChunk)) std::abort();
    theirs += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double mb = static_cast<double>(kBulk) * static_cast<double>(state.iterations()) / 1e6;
  state.counters["tw_MB_per_s"] = mb / ours;
  state.counters["openssl_MB_per_s"] = mb / theirs;
  state.counters["ratio"] = theirs / ours;  // above 1: faster than OpenSSL
  std::printf("TlsStream writes %.0f MB/s, OpenSSL writes %.0f MB/s, ratio %.2f\n", mb / ours, mb / theirs,
              theirs / ours);
}
BENCHMARK(BM_BulkWriteVersusOpenSsl)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Seconds for our client to read kBulk bytes from the server through one TlsStream.
double ours_read_seconds(std::uint16_t port) {
  double seconds = 0;
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    tcp::socket socket(io);
    co_await socket.async_connect({asio::ip::address_v4::loopback(), port}, asio::use_awaitable);
    const auto start = std::chrono::steady_clock::now();
    auto stream = co_await reality::handshake_with(std::move(socket), params(), reality::HandshakeSecrets::draw(), 10s);
    if (!stream) std::abort();
    std::size_t got = 0;
    for (;;) {
      tls::ReadOutcome read = co_await stream->reader.read_plaintext();
      if (read.kind != tls::ReadOutcome::Kind::Data) break;
      got += read.bytes.size();
    }
    if (got != kBulk) std::abort();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  return seconds;
}

void BM_BulkReadVersusOpenSsl(benchmark::State& state) {
  bench_proto::LibsslRealityServer server(node_key(), true, kBulk);
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    ours += ours_read_seconds(server.port());
    const auto start = std::chrono::steady_clock::now();
    if (bench_proto::libssl_client_read(server.port()) != kBulk) std::abort();
    theirs += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double mb = static_cast<double>(kBulk) * static_cast<double>(state.iterations()) / 1e6;
  state.counters["tw_MB_per_s"] = mb / ours;
  state.counters["openssl_MB_per_s"] = mb / theirs;
  state.counters["ratio"] = theirs / ours;
  std::printf("TlsStream reads %.0f MB/s, OpenSSL reads %.0f MB/s, ratio %.2f\n", mb / ours, mb / theirs,
              theirs / ours);
}
BENCHMARK(BM_BulkReadVersusOpenSsl)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The record work alone, without sockets: seal and open one 16 KiB record.
void BM_RecordRoundTrip16KiB(benchmark::State& state) {
  const Bytes key(16, 7);
  const crypto::Nonce iv{};
  tls::RecordWriter writer(*crypto::Aead::create(key), iv);
  tls::RecordReader reader(*crypto::Aead::create(key), iv);
  const Bytes content(16384, 'r');
  for (auto _ : state) {
    auto record = writer.seal_application_data(content);
    reader.feed(*record);
    auto out = reader.next();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 16384);
}
BENCHMARK(BM_RecordRoundTrip16KiB);

}  // namespace
