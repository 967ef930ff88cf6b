#pragma once
// Destination sniffing: the host name a client asked for, read from the first bytes of a
// TCP connection (the SNI of a TLS ClientHello or the Host header of an HTTP/1 request).
// Pure functions over the bytes received so far; they keep no state and never fail.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tw_engine::sniff {

using Bytes = std::span<const std::uint8_t>;

// Sniffing stops once more than this many bytes have arrived without a name.
inline constexpr std::size_t kMaxSniffBytes = 4095;

// The lower-cased server name of a ClientHello; bytes of 0x80 and above read as "?".
std::optional<std::string> tls_sni(Bytes b);
// The lower-cased Host header value without its port.
std::optional<std::string> http_host(Bytes b);
// tls_sni, else http_host.
std::optional<std::string> sniff_host(Bytes b);
bool is_http_request(Bytes b);
// True while more bytes may still complete the first TLS record or HTTP request head.
bool needs_more(Bytes b);
// True when a name was found, more than kMaxSniffBytes arrived, or nothing is awaited.
bool sniff_done(Bytes b);

}  // namespace tw_engine::sniff
