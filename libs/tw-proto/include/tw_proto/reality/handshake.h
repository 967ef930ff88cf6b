#pragma once
// The client side of the TLS 1.3 handshake with REALITY authentication, over a connected
// TCP socket. The steps on bytes (ServerHello, key schedule, flight, Finished) are pure;
// this file only moves bytes.

#include <chrono>
#include <cstdint>
#include <expected>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "tw/result.h"
#include "tw_proto/config.h"
#include "tw_proto/errors.h"
#include "tw_proto/tls/stream.h"

namespace tw_proto::reality {

// Bytes buffered without the server's Finished before the handshake gives up.
inline constexpr std::size_t kHandshakeBufferLimit = 262144;
// Bound of the whole handshake; the node dial passes its own remaining time.
inline constexpr std::chrono::seconds kDefaultHandshakeTimeout{60};

// One read of up to 65,536 bytes appended to `buffer`; 0 at the end of the stream.
asio::awaitable<std::expected<std::size_t, tw::Error>> read_handshake(asio::ip::tcp::socket& socket, Bytes& buffer);

// Per-connection secrets, drawn from the system's random source by handshake().
struct HandshakeSecrets {
  tls::ClientRandom client_random;
  crypto::Key32 key_share_secret;
  std::uint32_t unix_time;
  tls::HelloSeed hello_seed;  // the hello's varying fields; never sent

  static HandshakeSecrets draw();
};

asio::awaitable<std::expected<tls::TlsStream, TlsError>> handshake(
    asio::ip::tcp::socket socket, const ClientConfig& config,
    std::chrono::steady_clock::duration timeout = kDefaultHandshakeTimeout);

// The same with given secrets (tests replay fixed ones).
asio::awaitable<std::expected<tls::TlsStream, TlsError>> handshake_with(
    asio::ip::tcp::socket socket, RealityParams params, HandshakeSecrets secrets,
    std::chrono::steady_clock::duration timeout = kDefaultHandshakeTimeout);

}  // namespace tw_proto::reality
