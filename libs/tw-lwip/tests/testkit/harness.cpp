#include "tw_lwip/testkit/harness.h"

#include <cstdio>
#include <cstdlib>

#include "tw_lwip/sys.h"

namespace tw_lwip_sys::testkit {

namespace {
BridgeHarness* g_current = nullptr;
}

struct HarnessCallbacks {
  static void output(const std::uint8_t* packet, std::int32_t len, int is_ipv6) {
    auto& h = BridgeHarness::current();
    h.raw_output.emplace_back(packet, packet + len);
    h.raw_output_ipv6.push_back(is_ipv6 != 0);
  }

  static void* accept(const std::uint8_t* remote, std::uint16_t remote_port,
                      const std::uint8_t* local, std::uint16_t local_port, int is_ipv6,
                      tcp_pcb* pcb) {
    auto& h = BridgeHarness::current();
    const bool v6 = is_ipv6 != 0;
    Accepted a{{Ip::from_bytes(remote, v6), remote_port}, {Ip::from_bytes(local, v6), local_port},
               v6, pcb, nullptr};
    a.conn = h.on_accept ? h.on_accept(a) : reinterpret_cast<void*>(h.next_conn_++);
    h.accepted.push_back(a);
    return a.conn;
  }

  static void recv(void* conn, const std::uint8_t* data, std::int32_t len) {
    auto& h = BridgeHarness::current();
    Received r{conn, std::nullopt};
    if (data != nullptr && len > 0) r.data = Bytes(data, data + len);
    h.received.push_back(r);
    if (h.on_recv) h.on_recv(r);
  }

  static void sent(void* conn, std::uint16_t len) {
    auto& h = BridgeHarness::current();
    h.acked.push_back({conn, len});
    if (h.on_sent) h.on_sent(h.acked.back());
  }

  static void err(void* conn, int code) {
    auto& h = BridgeHarness::current();
    h.failed.push_back({conn, code});
    if (h.on_err) h.on_err(h.failed.back());
  }

  static void udp_recv(const std::uint8_t* src, std::uint16_t src_port, const std::uint8_t* dst,
                       std::uint16_t dst_port, int is_ipv6, const std::uint8_t* data,
                       std::int32_t len) {
    auto& h = BridgeHarness::current();
    const bool v6 = is_ipv6 != 0;
    Datagram d{{Ip::from_bytes(src, v6), src_port}, {Ip::from_bytes(dst, v6), dst_port}, v6, {}};
    if (len > 0) d.payload.assign(data, data + len);
    h.datagrams.push_back(std::move(d));
  }
};

BridgeHarness::BridgeHarness() {
  if (g_current != nullptr) {
    std::fprintf(stderr, "testkit: one BridgeHarness per process\n");
    std::abort();
  }
  g_current = this;
  bridge_set_output_fn(&HarnessCallbacks::output);
  bridge_set_accept_fn(&HarnessCallbacks::accept);
  bridge_set_recv_fn(&HarnessCallbacks::recv);
  bridge_set_sent_fn(&HarnessCallbacks::sent);
  bridge_set_err_fn(&HarnessCallbacks::err);
  bridge_set_udp_recv_fn(&HarnessCallbacks::udp_recv);
  bridge_reset_timeouts();
  bridge_init();
}

BridgeHarness::~BridgeHarness() {
  bridge_shutdown();
  g_current = nullptr;
}

BridgeHarness& BridgeHarness::current() {
  if (g_current == nullptr) {
    std::fprintf(stderr, "testkit: a bridge callback ran without a BridgeHarness\n");
    std::abort();
  }
  return *g_current;
}

int BridgeHarness::input(const Bytes& packet) { return tw_lwip_sys::input(packet); }

std::vector<Parsed> BridgeHarness::take_output() {
  std::vector<Parsed> out;
  for (; taken_ < raw_output.size(); ++taken_) {
    auto p = parse(raw_output[taken_]);
    if (!p) {
      std::fprintf(stderr, "testkit: lwIP sent a packet that does not parse\n");
      std::abort();
    }
    out.push_back(std::move(*p));
  }
  return out;
}

std::vector<Parsed> BridgeHarness::take_transport_output() {
  std::vector<Parsed> out;
  for (auto& p : take_output()) {
    if (p.is_tcp() || p.is_udp()) out.push_back(std::move(p));
  }
  return out;
}

TcpClient::TcpClient(BridgeHarness& h, Endpoint client, Endpoint server, std::uint32_t iss)
    : h_(h), client_(client), server_(server), seq_(iss) {}

std::optional<Parsed> TcpClient::syn() {
  h_.take_output();
  h_.input(build_tcp({client_, server_, seq_, 0, tcp_flag::syn, 65535, syn_options, {}}));
  seq_ += 1;
  for (auto& p : h_.take_transport_output()) {
    if (p.is_tcp() && p.destination() == client_ && p.source() == server_) {
      ack_ = p.seq + p.seq_len();
      return p;
    }
  }
  return std::nullopt;
}

std::optional<Accepted> TcpClient::connect() {
  auto synack = syn();
  if (!synack || !synack->has(tcp_flag::syn | tcp_flag::ack)) return std::nullopt;
  const std::size_t before = h_.accepted.size();
  send(tcp_flag::ack);
  if (h_.accepted.size() == before) return std::nullopt;
  return h_.accepted.back();
}

void TcpClient::send(std::uint8_t flags, const Bytes& payload) {
  h_.input(build_tcp({client_, server_, seq_, ack_, flags, 65535, {}, payload}));
  seq_ += static_cast<std::uint32_t>(payload.size()) + ((flags & tcp_flag::fin) ? 1 : 0) +
          ((flags & tcp_flag::syn) ? 1 : 0);
}

void TcpClient::ack_all(const std::vector<Parsed>& from_server) {
  for (const auto& p : from_server) {
    if (p.is_tcp() && p.destination() == client_ && p.source() == server_) {
      const std::uint32_t end = p.seq + p.seq_len();
      if (static_cast<std::int32_t>(end - ack_) > 0) ack_ = end;
    }
  }
  send(tcp_flag::ack);
}

}  // namespace tw_lwip_sys::testkit
