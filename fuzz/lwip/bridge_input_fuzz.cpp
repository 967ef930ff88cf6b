// Arbitrary packets into bridge_input, with an engine that accepts, echoes, closes
// and aborts as the input says. Checksums are not verified on input, so every byte
// reaches lwIP's parsers. Each input runs on a fresh stack, which must be free of
// every pool buffer, PCB, segment and heap byte once it is shut down.
//
// Input: records of [control][length high][length low][packet bytes].
//   control bit 0: set the TCP acknowledgement number to the next one lwIP expects
//                  acknowledged (its ISS is random, so a handshake cannot be guessed)
//   control bit 1: run lwIP's due timeouts after the packet
//   control bit 2: refuse the connections accepted during this packet
// Data received starting with 'A' aborts the connection, 'C' closes it; other data
// is echoed back. Datagrams are answered from their destination.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tw_lwip/bridge.h"
#include "tw_lwip/testkit/lwip_state.h"
#include "tw_lwip/testkit/packet.h"

namespace {

using tw_lwip_sys::testkit::parse;

struct Engine {
  std::map<void*, tcp_pcb*> conns;
  std::uintptr_t next_conn = 0x1000;
  bool refuse = false;
  std::uint32_t expected_ack = 0;
};

Engine* g_engine = nullptr;

void on_output(const std::uint8_t* packet, std::int32_t len, int) {
  auto p = parse({packet, static_cast<std::size_t>(len)});
  if (p && p->is_tcp()) g_engine->expected_ack = p->seq + p->seq_len();
}

void* on_accept(const std::uint8_t*, std::uint16_t, const std::uint8_t*, std::uint16_t, int,
                tcp_pcb* pcb) {
  if (g_engine->refuse) return nullptr;
  void* conn = reinterpret_cast<void*>(g_engine->next_conn++);
  g_engine->conns[conn] = pcb;
  return conn;
}

void on_recv(void* conn, const std::uint8_t* data, std::int32_t len) {
  auto it = g_engine->conns.find(conn);
  if (it == g_engine->conns.end()) std::abort();  // a call for a detached connection
  tcp_pcb* pcb = it->second;
  if (data == nullptr || len <= 0 || data[0] == 'C') {
    g_engine->conns.erase(it);
    bridge_tcp_close(pcb);
    return;
  }
  if (data[0] == 'A') {
    g_engine->conns.erase(it);
    bridge_tcp_abort(pcb);
    return;
  }
  bridge_tcp_recved(pcb, static_cast<std::uint32_t>(len));
  if (bridge_tcp_write(pcb, data, static_cast<std::uint32_t>(len)) == BRIDGE_ERR_OK) {
    bridge_tcp_output(pcb);
  }
}

void on_sent(void* conn, std::uint16_t) {
  if (g_engine->conns.find(conn) == g_engine->conns.end()) std::abort();
}

void on_err(void* conn, int) {
  if (g_engine->conns.erase(conn) != 1) std::abort();  // err once, for a live handle
}

void on_udp(const std::uint8_t* src, std::uint16_t src_port, const std::uint8_t* dst,
            std::uint16_t dst_port, int is_ipv6, const std::uint8_t* data, std::int32_t len) {
  bridge_udp_sendto(dst, dst_port, src, src_port, is_ipv6, data, len);
}

void set_ack(std::vector<std::uint8_t>& p, std::uint32_t ack) {
  std::size_t at = 0;
  if (p.size() >= 20 && (p[0] >> 4) == 4 && p[9] == 6) {
    at = static_cast<std::size_t>(p[0] & 0x0f) * 4 + 8;
  } else if (p.size() >= 40 && (p[0] >> 4) == 6 && p[6] == 6) {
    at = 48;
  } else {
    return;
  }
  if (at + 4 > p.size()) return;
  p[at] = static_cast<std::uint8_t>(ack >> 24);
  p[at + 1] = static_cast<std::uint8_t>(ack >> 16);
  p[at + 2] = static_cast<std::uint8_t>(ack >> 8);
  p[at + 3] = static_cast<std::uint8_t>(ack);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Engine engine;
  g_engine = &engine;
  bridge_set_output_fn(on_output);
  bridge_set_accept_fn(on_accept);
  bridge_set_recv_fn(on_recv);
  bridge_set_sent_fn(on_sent);
  bridge_set_err_fn(on_err);
  bridge_set_udp_recv_fn(on_udp);
  bridge_reset_timeouts();
  bridge_init();

  std::size_t at = 0;
  while (at + 3 <= size) {
    const std::uint8_t control = data[at];
    const std::size_t len = std::min<std::size_t>((data[at + 1] << 8) | data[at + 2], size - at - 3);
    std::vector<std::uint8_t> packet(data + at + 3, data + at + 3 + len);
    at += 3 + len;
    if (control & 1) set_ack(packet, engine.expected_ack);
    engine.refuse = (control & 4) != 0;
    bridge_input(packet.data(), static_cast<std::int32_t>(packet.size()));
    if (control & 2) bridge_check_timeouts();
  }

  bridge_shutdown();
  if (!engine.conns.empty()) {
    std::fprintf(stderr, "shutdown left %zu connection(s) without an err callback\n",
                 engine.conns.size());
    std::abort();
  }
  const auto in_use = tw_lwip_sys::testkit::memory_in_use();
  if (!in_use.empty()) {
    std::string names;
    for (const auto& n : in_use) names += n + " ";
    std::fprintf(stderr, "lwIP memory still in use after shutdown: %s\n", names.c_str());
    std::abort();
  }
  g_engine = nullptr;
  return 0;
}
