#pragma once
// IPv4/IPv6 packets with TCP, UDP or ICMP inside, built and parsed byte for byte with
// real checksums, for tests that talk to lwIP through the bridge.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw_lwip_sys::testkit {

using Bytes = std::vector<std::uint8_t>;

struct Ip {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};

  // Dotted decimal or IPv6 text; aborts on a typo (test data only).
  static Ip parse(std::string_view text);
  static Ip from_bytes(const std::uint8_t* data, bool v6);
  std::span<const std::uint8_t> span() const { return {bytes.data(), v6 ? 16u : 4u}; }
  std::string str() const;
  bool operator==(const Ip&) const = default;
};

struct Endpoint {
  Ip ip;
  std::uint16_t port = 0;
  std::string str() const;
  bool operator==(const Endpoint&) const = default;
};

Endpoint ep(std::string_view ip, std::uint16_t port);

namespace tcp_flag {
inline constexpr std::uint8_t fin = 0x01, syn = 0x02, rst = 0x04, psh = 0x08, ack = 0x10;
}

inline constexpr std::uint8_t proto_icmp = 1, proto_tcp = 6, proto_udp = 17, proto_icmp6 = 58;

// Fields of the IPv4 header a test may want to vary (ignored for IPv6).
struct Ipv4Fields {
  std::uint8_t ttl = 64;
  std::uint16_t ident = 1;
  bool more_fragments = false;
  std::uint16_t fragment_offset = 0;  // in 8-byte units
};

struct TcpSegment {
  Endpoint src, dst;
  std::uint32_t seq = 0, ack = 0;
  std::uint8_t flags = 0;
  std::uint16_t window = 65535;
  Bytes options;  // padded to 4 bytes by the builder
  Bytes payload;
};

struct UdpDatagram {
  Endpoint src, dst;
  Bytes payload;
};

std::uint16_t internet_checksum(std::span<const std::uint8_t> data, std::uint32_t sum = 0);
// TCP/UDP/ICMPv6 checksum over the pseudo-header of src/dst and the upper-layer bytes.
std::uint16_t l4_checksum(const Ip& src, const Ip& dst, std::uint8_t protocol,
                          std::span<const std::uint8_t> l4);

// An IP packet around upper-layer bytes (the version follows src).
Bytes build_ip(const Ip& src, const Ip& dst, std::uint8_t protocol, std::span<const std::uint8_t> l4,
               const Ipv4Fields& fields = {});
// An IPv6 packet with a hop-by-hop options header before the upper layer.
Bytes build_ipv6_hop_by_hop(const Ip& src, const Ip& dst, std::uint8_t protocol,
                            std::span<const std::uint8_t> l4);

Bytes tcp_bytes(const TcpSegment& s);
Bytes udp_bytes(const UdpDatagram& d);
Bytes build_tcp(const TcpSegment& s, const Ipv4Fields& fields = {});
Bytes build_udp(const UdpDatagram& d, const Ipv4Fields& fields = {});
Bytes build_icmp4_echo(const Ip& src, const Ip& dst, std::uint16_t id, std::uint16_t seq);

// The SYN options a desktop client sends: MSS 1460, SACK permitted, window scale 8.
Bytes typical_syn_options();

struct Parsed {
  int version = 0;
  Ip src, dst;
  std::uint8_t protocol = 0;
  bool ip_checksum_ok = true;  // IPv6 has none
  bool l4_checksum_ok = false;
  std::uint16_t src_port = 0, dst_port = 0;
  std::uint32_t seq = 0, ack = 0;
  std::uint8_t flags = 0;
  std::uint16_t window = 0;
  Bytes tcp_options;
  Bytes payload;  // TCP/UDP payload, or the whole upper layer otherwise

  bool is_tcp() const { return protocol == proto_tcp; }
  bool is_udp() const { return protocol == proto_udp; }
  bool has(std::uint8_t f) const { return (flags & f) == f; }
  Endpoint source() const { return {src, src_port}; }
  Endpoint destination() const { return {dst, dst_port}; }
  // Segment length in sequence space (data plus SYN and FIN).
  std::uint32_t seq_len() const;
};

// IPv4 or IPv6 (without extension headers); nothing for anything malformed.
std::optional<Parsed> parse(std::span<const std::uint8_t> packet);

}  // namespace tw_lwip_sys::testkit
