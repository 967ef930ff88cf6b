#pragma once
// libssl on loopback for the benchmarks: a TLS 1.3 server that proves itself the REALITY
// way (its certificate carries the HMAC for each ClientHello), serving one connection at
// a time on its own thread and discarding what it reads; and a plain libssl client for
// OpenSSL's own throughput.

#include <atomic>
#include <cstdint>
#include <thread>

#include "tw_proto/crypto.h"

namespace bench_proto {

class LibsslRealityServer {
 public:
  // `send_bytes` > 0: after each handshake the server writes that many bytes and closes,
  // instead of reading.
  explicit LibsslRealityServer(const tw_proto::crypto::Key32& node_private, bool reality = true,
                               std::size_t send_bytes = 0);
  ~LibsslRealityServer();
  std::uint16_t port() const { return port_; }
  std::uint64_t bytes_read() const { return bytes_read_.load(); }

 private:
  void serve();
  struct Ctx;
  Ctx* ctx_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> bytes_read_{0};
  std::size_t send_bytes_ = 0;
  std::thread thread_;
};

// Connects with libssl, writes `total` bytes in `chunk`-sized writes, closes; returns
// false on failure. The server accepts any certificate check: OpenSSL's client does not
// verify it here, only the record cost is measured.
bool libssl_client_write(std::uint16_t port, std::size_t total, std::size_t chunk);
// Connects with libssl and reads until the server closes; returns the bytes read.
std::size_t libssl_client_read(std::uint16_t port);

}  // namespace bench_proto
