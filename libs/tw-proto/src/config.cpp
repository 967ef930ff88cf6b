#include "tw_proto/config.h"

#include <fmt/format.h>

#include <algorithm>

#include "tw/base64.h"
#include "tw/white_space.h"

namespace tw_proto {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Bytes> parse_hex(std::string_view text) {
  std::string digits(tw::trim_white_space(text));
  if (digits.size() % 2 == 1) digits.insert(digits.begin(), '0');
  Bytes out;
  out.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int hi = hex_digit(digits[i]), lo = hex_digit(digits[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text) {
  std::string rest;
  std::copy_if(text.begin(), text.end(), std::back_inserter(rest), [](char c) { return c != '-'; });
  auto bytes = parse_hex(rest);
  if (!bytes || bytes->size() != 16) return std::nullopt;
  std::array<std::uint8_t, 16> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

std::optional<std::array<std::uint8_t, 32>> parse_public_key(std::string_view text) {
  auto bytes = tw::base64::decode_any_alphabet(tw::trim_white_space(text));
  if (!bytes || bytes->size() != 32) return std::nullopt;
  std::array<std::uint8_t, 32> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

std::expected<ClientConfig, ClientConfigError> ClientConfig::create(
    std::string_view server, std::uint16_t port, std::string_view uuid, std::string_view flow,
    std::string_view sni, std::string_view public_key, std::string_view short_id, std::string_view fingerprint) {
  ClientConfig config;
  config.server = std::string(server);
  auto id = parse_uuid(uuid);
  if (!id) return std::unexpected(ClientConfigError::Uuid);
  config.uuid = *id;
  config.flow = std::string(flow);
  config.sni = std::string(sni);
  auto key = parse_public_key(public_key);
  if (!key) return std::unexpected(ClientConfigError::PublicKey);
  config.public_key = *key;
  auto sid = parse_hex(short_id);
  if (!sid || sid->size() > 8) return std::unexpected(ClientConfigError::ShortId);
  config.short_id = std::move(*sid);
  config.fingerprint = Fingerprint::from_name(fingerprint);
  config.port = port;
  return config;
}

RealityParams ClientConfig::reality_params() const { return {sni, short_id, public_key, fingerprint}; }

bool is_vision_flow(const ClientConfig& config) {
  return config.flow == "xtls-rprx-vision" || config.flow == fmt::format("{}-udp443", "xtls-rprx-vision");
}

namespace {

// Windows parses address texts leniently (WSAStringToAddress takes "[::1]", "010.0.0.1"
// and "10.0.0"); the host texts of the protocols are the strict inet_pton forms everywhere.
bool only_chars(std::string_view text, std::string_view allowed) {
  return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

}  // namespace

Address Address::from_host(std::string_view host) {
  std::error_code error;
  const std::string text(host);
  auto v4 = asio::ip::make_address_v4(text, error);
  // A strict dotted quad reads back as the same text.
  if (!error && v4.to_string() == text) return Address(asio::ip::address(v4));
  // Zones ("fe80::1%eth0") are not host texts of the protocols; keep them as names.
  if (only_chars(text, "0123456789abcdefABCDEF:.")) {
    auto v6 = asio::ip::make_address_v6(text, error);
    if (!error) return Address(asio::ip::address(v6));
  }
  return Address(text);
}

std::string Address::host_text() const {
  if (const auto* ip = as_ip()) return ip->to_string();
  return *as_domain();
}

bool Address::encode(Bytes& out) const {
  if (const auto* ip = as_ip()) {
    if (ip->is_v4()) {
      put_u8(out, 1);
      append(out, ip->to_v4().to_bytes());
    } else {
      put_u8(out, 3);
      append(out, ip->to_v6().to_bytes());
    }
    return true;
  }
  const std::string& name = *as_domain();
  if (name.size() > 255) return false;
  put_u8(out, 2);
  put_u8(out, static_cast<unsigned>(name.size()));
  append(out, as_bytes(name));
  return true;
}

std::string Destination::fmt() const {
  const auto* ip = address.as_ip();
  if (ip && ip->is_v6()) return fmt::format("[{}]:{}", ip->to_string(), port);
  return fmt::format("{}:{}", address.host_text(), port);
}

}  // namespace tw_proto
