#pragma once
// A look inside lwIP for tests: counts of its objects, the active connections and the
// memory still in use. Stack thread only, like the bridge.

#include <cstdint>
#include <string>
#include <vector>

#include "tw_lwip/testkit/packet.h"

struct tcp_pcb;

namespace tw_lwip_sys::testkit {

struct Census {
  int netifs = 0;
  int tcp_listeners = 0;
  int tcp_active = 0;
  int tcp_time_wait = 0;
  int udp_pcbs = 0;
  bool operator==(const Census&) const = default;
};

struct PcbInfo {
  tcp_pcb* pcb = nullptr;
  Endpoint local, remote;
  int state = 0;  // lwIP's tcp_state
};

Census census();
std::vector<PcbInfo> active_pcbs();

// Names of the lwIP pools (timeouts aside) and "heap" when the heap holds bytes: what
// a stack that is down must not hold.
std::vector<std::string> memory_in_use();

// Milliseconds until lwIP's next pending timeout (0xFFFFFFFF when none is pending).
std::uint32_t next_timeout_ms();

// Gives the interface a real address, as a stack that is not catch-all would have.
void set_interface_ipv4(const Ip& address, const Ip& netmask);
void set_interface_ipv6(const Ip& address);

// Holds every free buffer of lwIP's pbuf pool while it lives: input finds the pool empty.
class PoolDrain {
 public:
  PoolDrain();
  ~PoolDrain();
  PoolDrain(const PoolDrain&) = delete;
  PoolDrain& operator=(const PoolDrain&) = delete;

 private:
  void* held_;
};

// Holds every block the lwIP heap can still give while it lives.
class HeapDrain {
 public:
  HeapDrain();
  ~HeapDrain();
  HeapDrain(const HeapDrain&) = delete;
  HeapDrain& operator=(const HeapDrain&) = delete;

 private:
  void* held_;
};

}  // namespace tw_lwip_sys::testkit
