// Per-connection cost of building and sealing one ClientHello, and per-byte cost of
// sealing full-size records.
#include <benchmark/benchmark.h>

#include "tw_proto/crypto.h"
#include "tw_proto/reality.h"

namespace {

using namespace tw_proto;

void BM_SealClientHello(benchmark::State& state) {
  const auto fingerprint = static_cast<tls::Fingerprint::Value>(state.range(0));
  crypto::Key32 server_secret{};
  crypto::random_bytes(server_secret);
  const RealityParams params{"www.example.com", {0x12, 0x34}, crypto::x25519_public(server_secret), fingerprint};
  tls::ClientRandom random{};
  crypto::Key32 secret{};
  for (auto _ : state) {
    crypto::random_bytes(random);
    crypto::random_bytes(secret);
    const tls::HelloSeed seed = tls::HelloSeed::draw();
    auto sealed = reality::seal_client_hello(params, random, seed, secret, reality::unix_time());
    benchmark::DoNotOptimize(sealed);
  }
}
BENCHMARK(BM_SealClientHello)->Arg(tls::Fingerprint::Chrome120)->Arg(tls::Fingerprint::Firefox120)->Arg(tls::Fingerprint::Safari16);

void BM_BuildClientHello(benchmark::State& state) {
  tls::ClientRandom random{};
  crypto::random_bytes(random);
  const crypto::Key32 key{};
  const Bytes session_id(32, 0);
  const tls::HelloSeed seed = tls::HelloSeed::draw();
  for (auto _ : state) {
    auto hello =
        tls::build_client_hello(tls::Fingerprint::Chrome120, random, seed, session_id, "www.example.com", key);
    benchmark::DoNotOptimize(hello);
  }
}
BENCHMARK(BM_BuildClientHello);

void BM_AeadSeal16KiB(benchmark::State& state) {
  const Bytes key(static_cast<std::size_t>(state.range(0)), 0x42);
  const Bytes plaintext(16384, 0x17);
  const std::uint8_t header[5] = {0x17, 0x03, 0x03, 0x40, 0x11};
  const crypto::Nonce nonce{};
  // The cipher object is kept across records, as the record layer does.
  const auto aead = *crypto::Aead::create(key);
  Bytes out;
  out.reserve(plaintext.size() + 16);
  for (auto _ : state) {
    out.clear();
    auto ok = aead.seal_into(out, nonce, header, plaintext);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 16384);
}
BENCHMARK(BM_AeadSeal16KiB)->Arg(16)->Arg(32);

// The same for the suite a server without AES hardware picks.
void BM_ChaCha20Poly1305Seal16KiB(benchmark::State& state) {
  const Bytes key(32, 0x42);
  const Bytes plaintext(16384, 0x17);
  const std::uint8_t header[5] = {0x17, 0x03, 0x03, 0x40, 0x11};
  const crypto::Nonce nonce{};
  const auto aead = *crypto::Aead::create(crypto::Aead::Kind::ChaCha20Poly1305, key);
  Bytes out;
  out.reserve(plaintext.size() + 16);
  for (auto _ : state) {
    out.clear();
    auto ok = aead.seal_into(out, nonce, header, plaintext);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 16384);
}
BENCHMARK(BM_ChaCha20Poly1305Seal16KiB);

void BM_AeadSealOneShot16KiB(benchmark::State& state) {
  const Bytes key(32, 0x42);
  const Bytes plaintext(16384, 0x17);
  const std::uint8_t header[5] = {0x17, 0x03, 0x03, 0x40, 0x11};
  const crypto::Nonce nonce{};
  for (auto _ : state) {
    auto sealed = crypto::aead_seal(plaintext, key, nonce, header);
    benchmark::DoNotOptimize(sealed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 16384);
}
BENCHMARK(BM_AeadSealOneShot16KiB);

}  // namespace
