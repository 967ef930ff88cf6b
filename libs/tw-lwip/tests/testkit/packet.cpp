#include "tw_lwip/testkit/packet.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tw_lwip_sys::testkit {

namespace {

void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, static_cast<std::uint16_t>(v >> 16));
  put16(b, at + 2, static_cast<std::uint16_t>(v));
}
std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  return (static_cast<std::uint32_t>(get16(b, at)) << 16) | get16(b, at + 2);
}

std::uint32_t partial_sum(std::span<const std::uint8_t> data, std::uint32_t sum) {
  std::size_t i = 0;
  for (; i + 1 < data.size(); i += 2) sum += static_cast<std::uint32_t>((data[i] << 8) | data[i + 1]);
  if (i < data.size()) sum += static_cast<std::uint32_t>(data[i] << 8);
  return sum;
}

std::uint32_t pseudo_header_sum(const Ip& src, const Ip& dst, std::uint8_t protocol, std::size_t len) {
  std::uint32_t sum = partial_sum(src.span(), 0);
  sum = partial_sum(dst.span(), sum);
  if (src.v6) {
    sum += static_cast<std::uint32_t>(len >> 16) + static_cast<std::uint32_t>(len & 0xffff);
  } else {
    sum += static_cast<std::uint32_t>(len);
  }
  return sum + protocol;
}

}  // namespace

Ip Ip::parse(std::string_view text) {
  Ip ip;
  const std::string s(text);
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) return ip;
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
    ip.v6 = true;
    return ip;
  }
  std::fprintf(stderr, "testkit: not an IP address: %s\n", s.c_str());
  std::abort();
}

Ip Ip::from_bytes(const std::uint8_t* data, bool v6) {
  Ip ip;
  ip.v6 = v6;
  std::memcpy(ip.bytes.data(), data, v6 ? 16 : 4);
  return ip;
}

std::string Ip::str() const {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text);
  return text;
}

std::string Endpoint::str() const {
  return ip.v6 ? "[" + ip.str() + "]:" + std::to_string(port) : ip.str() + ":" + std::to_string(port);
}

Endpoint ep(std::string_view ip, std::uint16_t port) { return {Ip::parse(ip), port}; }

std::uint16_t internet_checksum(std::span<const std::uint8_t> data, std::uint32_t sum) {
  sum = partial_sum(data, sum);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::uint16_t l4_checksum(const Ip& src, const Ip& dst, std::uint8_t protocol,
                          std::span<const std::uint8_t> l4) {
  return internet_checksum(l4, pseudo_header_sum(src, dst, protocol, l4.size()));
}

Bytes build_ip(const Ip& src, const Ip& dst, std::uint8_t protocol, std::span<const std::uint8_t> l4,
               const Ipv4Fields& fields) {
  Bytes p;
  if (src.v6) {
    p.assign(40, 0);
    p[0] = 0x60;
    put16(p, 4, static_cast<std::uint16_t>(l4.size()));
    p[6] = protocol;
    p[7] = 64;
    std::memcpy(&p[8], src.bytes.data(), 16);
    std::memcpy(&p[24], dst.bytes.data(), 16);
  } else {
    p.assign(20, 0);
    p[0] = 0x45;
    put16(p, 2, static_cast<std::uint16_t>(20 + l4.size()));
    put16(p, 4, fields.ident);
    put16(p, 6, static_cast<std::uint16_t>((fields.more_fragments ? 0x2000 : 0) |
                                           (fields.fragment_offset & 0x1fff)));
    p[8] = fields.ttl;
    p[9] = protocol;
    std::memcpy(&p[12], src.bytes.data(), 4);
    std::memcpy(&p[16], dst.bytes.data(), 4);
    put16(p, 10, internet_checksum(p));
  }
  p.insert(p.end(), l4.begin(), l4.end());
  return p;
}

Bytes build_ipv6_hop_by_hop(const Ip& src, const Ip& dst, std::uint8_t protocol,
                            std::span<const std::uint8_t> l4) {
  // next header, length 0 (8 bytes in all), one PadN option filling the rest
  Bytes ext = {protocol, 0, 1, 4, 0, 0, 0, 0};
  ext.insert(ext.end(), l4.begin(), l4.end());
  return build_ip(src, dst, 0, ext);
}

Bytes tcp_bytes(const TcpSegment& s) {
  Bytes options = s.options;
  while (options.size() % 4 != 0) options.push_back(0);
  Bytes t(20 + options.size(), 0);
  put16(t, 0, s.src.port);
  put16(t, 2, s.dst.port);
  put32(t, 4, s.seq);
  put32(t, 8, s.ack);
  t[12] = static_cast<std::uint8_t>(((20 + options.size()) / 4) << 4);
  t[13] = s.flags;
  put16(t, 14, s.window);
  std::copy(options.begin(), options.end(), t.begin() + 20);
  t.insert(t.end(), s.payload.begin(), s.payload.end());
  put16(t, 16, l4_checksum(s.src.ip, s.dst.ip, proto_tcp, t));
  return t;
}

Bytes udp_bytes(const UdpDatagram& d) {
  Bytes u(8, 0);
  put16(u, 0, d.src.port);
  put16(u, 2, d.dst.port);
  put16(u, 4, static_cast<std::uint16_t>(8 + d.payload.size()));
  u.insert(u.end(), d.payload.begin(), d.payload.end());
  std::uint16_t sum = l4_checksum(d.src.ip, d.dst.ip, proto_udp, u);
  put16(u, 6, sum == 0 ? 0xffff : sum);
  return u;
}

Bytes build_tcp(const TcpSegment& s, const Ipv4Fields& fields) {
  return build_ip(s.src.ip, s.dst.ip, proto_tcp, tcp_bytes(s), fields);
}

Bytes build_udp(const UdpDatagram& d, const Ipv4Fields& fields) {
  return build_ip(d.src.ip, d.dst.ip, proto_udp, udp_bytes(d), fields);
}

Bytes build_icmp4_echo(const Ip& src, const Ip& dst, std::uint16_t id, std::uint16_t seq) {
  Bytes m = {8, 0, 0, 0, 0, 0, 0, 0, 'p', 'i', 'n', 'g'};
  put16(m, 4, id);
  put16(m, 6, seq);
  put16(m, 2, internet_checksum(m));
  return build_ip(src, dst, proto_icmp, m);
}

Bytes typical_syn_options() { return {2, 4, 0x05, 0xb4, 4, 2, 1, 3, 3, 8}; }

std::uint32_t Parsed::seq_len() const {
  return static_cast<std::uint32_t>(payload.size()) + (has(tcp_flag::syn) ? 1 : 0) +
         (has(tcp_flag::fin) ? 1 : 0);
}

std::optional<Parsed> parse(std::span<const std::uint8_t> packet) {
  Parsed r;
  std::span<const std::uint8_t> l4;
  if (packet.empty()) return std::nullopt;
  r.version = packet[0] >> 4;
  if (r.version == 4) {
    if (packet.size() < 20) return std::nullopt;
    const std::size_t hl = (packet[0] & 0x0f) * 4u;
    const std::size_t total = get16(packet, 2);
    if (hl < 20 || total < hl || total > packet.size()) return std::nullopt;
    r.ip_checksum_ok = internet_checksum(packet.first(hl)) == 0;
    r.protocol = packet[9];
    r.src = Ip::from_bytes(&packet[12], false);
    r.dst = Ip::from_bytes(&packet[16], false);
    l4 = packet.subspan(hl, total - hl);
  } else if (r.version == 6) {
    if (packet.size() < 40) return std::nullopt;
    const std::size_t plen = get16(packet, 4);
    if (40 + plen > packet.size()) return std::nullopt;
    r.protocol = packet[6];
    r.src = Ip::from_bytes(&packet[8], true);
    r.dst = Ip::from_bytes(&packet[24], true);
    l4 = packet.subspan(40, plen);
  } else {
    return std::nullopt;
  }
  r.l4_checksum_ok = l4_checksum(r.src, r.dst, r.protocol, l4) == 0;
  if (r.protocol == proto_tcp) {
    if (l4.size() < 20) return std::nullopt;
    const std::size_t off = (l4[12] >> 4) * 4u;
    if (off < 20 || off > l4.size()) return std::nullopt;
    r.src_port = get16(l4, 0);
    r.dst_port = get16(l4, 2);
    r.seq = get32(l4, 4);
    r.ack = get32(l4, 8);
    r.flags = l4[13];
    r.window = get16(l4, 14);
    r.tcp_options.assign(l4.begin() + 20, l4.begin() + static_cast<std::ptrdiff_t>(off));
    r.payload.assign(l4.begin() + static_cast<std::ptrdiff_t>(off), l4.end());
  } else if (r.protocol == proto_udp) {
    if (l4.size() < 8) return std::nullopt;
    r.src_port = get16(l4, 0);
    r.dst_port = get16(l4, 2);
    r.payload.assign(l4.begin() + 8, l4.end());
  } else {
    r.payload.assign(l4.begin(), l4.end());
  }
  return r;
}

}  // namespace tw_lwip_sys::testkit
