#include "tw_lwip/testkit/lwip_state.h"

#include <sstream>

extern "C" {
struct tw_testkit_census {
  int netifs, tcp_listeners, tcp_active, tcp_time_wait, udp_pcbs;
};
struct tw_testkit_pcb {
  tcp_pcb* pcb;
  std::uint8_t local[16], remote[16];
  std::uint16_t local_port, remote_port;
  int is_ipv6;
  int state;
};
void tw_testkit_take_census(tw_testkit_census* out);
int tw_testkit_active_pcbs(tw_testkit_pcb* out, int max);
void tw_testkit_memory_in_use(char* out, std::size_t size);
void tw_testkit_set_ipv4(const std::uint8_t* addr, const std::uint8_t* mask);
void tw_testkit_set_ipv6(const std::uint8_t* addr);
std::uint32_t sys_timeouts_sleeptime(void);
void* tw_testkit_drain_pool(void);
void tw_testkit_release_pool(void* held);
void* tw_testkit_drain_heap(void);
void tw_testkit_release_heap(void* held);
}

namespace tw_lwip_sys::testkit {

Census census() {
  tw_testkit_census c{};
  tw_testkit_take_census(&c);
  return {c.netifs, c.tcp_listeners, c.tcp_active, c.tcp_time_wait, c.udp_pcbs};
}

std::vector<PcbInfo> active_pcbs() {
  std::vector<tw_testkit_pcb> raw(1024);
  raw.resize(static_cast<std::size_t>(tw_testkit_active_pcbs(raw.data(), static_cast<int>(raw.size()))));
  std::vector<PcbInfo> out;
  for (const auto& r : raw) {
    const bool v6 = r.is_ipv6 != 0;
    out.push_back({r.pcb, {Ip::from_bytes(r.local, v6), r.local_port},
                   {Ip::from_bytes(r.remote, v6), r.remote_port}, r.state});
  }
  return out;
}

std::vector<std::string> memory_in_use() {
  char text[1024];
  tw_testkit_memory_in_use(text, sizeof text);
  std::vector<std::string> names;
  std::istringstream words(text);
  for (std::string w; words >> w;) names.push_back(w);
  return names;
}

std::uint32_t next_timeout_ms() { return sys_timeouts_sleeptime(); }

void set_interface_ipv4(const Ip& address, const Ip& netmask) {
  tw_testkit_set_ipv4(address.bytes.data(), netmask.bytes.data());
}

void set_interface_ipv6(const Ip& address) { tw_testkit_set_ipv6(address.bytes.data()); }

PoolDrain::PoolDrain() : held_(tw_testkit_drain_pool()) {}
PoolDrain::~PoolDrain() { tw_testkit_release_pool(held_); }

HeapDrain::HeapDrain() : held_(tw_testkit_drain_heap()) {}
HeapDrain::~HeapDrain() { tw_testkit_release_heap(held_); }

}  // namespace tw_lwip_sys::testkit
