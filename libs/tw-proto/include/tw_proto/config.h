#pragma once
// The node configuration built once per tunnel session from the start record's texts,
// and the destination types the proxy protocols carry.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <asio/ip/address.hpp>

#include "tw_proto/bytes.h"
#include "tw_proto/errors.h"
#include "tw_proto/tls/client_hello.h"

namespace tw_proto {

using tls::Fingerprint;

struct RealityParams {
  std::string sni;
  Bytes short_id;
  std::array<std::uint8_t, 32> public_key{};
  Fingerprint fingerprint;
};

struct ClientConfig {
  std::string server;
  std::uint16_t port = 0;
  std::array<std::uint8_t, 16> uuid{};
  std::string flow;
  std::string sni;
  std::array<std::uint8_t, 32> public_key{};
  Bytes short_id;
  Fingerprint fingerprint;
  std::array<std::uint32_t, 4> vision_seeds{900, 500, 900, 256};
  // Set by the session start to the node's first IPv4 address; the dial then uses it.
  std::optional<asio::ip::address> dial_ip;

  // Parses uuid, public_key and short_id in that order; the first failure is returned.
  static std::expected<ClientConfig, ClientConfigError> create(std::string_view server, std::uint16_t port,
                                                               std::string_view uuid, std::string_view flow,
                                                               std::string_view sni, std::string_view public_key,
                                                               std::string_view short_id,
                                                               std::string_view fingerprint);

  RealityParams reality_params() const;
};

// "xtls-rprx-vision" or "xtls-rprx-vision-udp443".
bool is_vision_flow(const ClientConfig& config);

// Hex digits after trimming white space; an odd count gets a leading "0".
std::optional<Bytes> parse_hex(std::string_view text);
// 32 hex digits, dashes anywhere are ignored.
std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text);
// Standard or URL-safe base64, padding optional, canonical only; exactly 32 bytes.
std::optional<std::array<std::uint8_t, 32>> parse_public_key(std::string_view text);

class Address {
 public:
  static Address ip(asio::ip::address address) { return Address(address); }
  static Address domain(std::string name) { return Address(std::move(name)); }
  // Dotted IPv4, else IPv6 text (no brackets, no zone), else a domain; never fails.
  static Address from_host(std::string_view host);

  bool is_ip() const { return std::holds_alternative<asio::ip::address>(value_); }
  const asio::ip::address* as_ip() const { return std::get_if<asio::ip::address>(&value_); }
  const std::string* as_domain() const { return std::get_if<std::string>(&value_); }

  std::string host_text() const;
  // Appends the type byte (1 IPv4, 2 domain, 3 IPv6), then the value. A domain longer
  // than 255 bytes has no wire form: false, and nothing is appended.
  [[nodiscard]] bool encode(Bytes& out) const;

  bool operator==(const Address&) const = default;

 private:
  explicit Address(asio::ip::address address) : value_(address) {}
  explicit Address(std::string name) : value_(std::move(name)) {}
  std::variant<asio::ip::address, std::string> value_;
};

struct Destination {
  Address address;
  std::uint16_t port = 0;

  // "[v6]:port" for IPv6, else "host:port".
  std::string fmt() const;
  bool operator==(const Destination&) const = default;
};

}  // namespace tw_proto
