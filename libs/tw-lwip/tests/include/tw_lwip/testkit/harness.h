#pragma once
// The bridge with recording callbacks, for one test process at a time: lwIP state is
// process-wide, so at most one BridgeHarness exists and only one thread uses it.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tw_lwip/bridge.h"
#include "tw_lwip/testkit/packet.h"

namespace tw_lwip_sys::testkit {

struct Accepted {
  Endpoint remote, local;
  bool is_ipv6 = false;
  tcp_pcb* pcb = nullptr;
  void* conn = nullptr;  // what accept returned
};

struct Received {
  void* conn = nullptr;
  std::optional<Bytes> data;  // nothing: the client closed its side
};

struct Acked {
  void* conn = nullptr;
  std::uint16_t len = 0;
};

struct Failed {
  void* conn = nullptr;
  int err = 0;
};

struct Datagram {
  Endpoint src, dst;
  bool is_ipv6 = false;
  Bytes payload;
};

class BridgeHarness {
 public:
  // Registers the callbacks in the engine's order, then bridge_reset_timeouts and
  // bridge_init.
  BridgeHarness();
  // bridge_shutdown.
  ~BridgeHarness();
  BridgeHarness(const BridgeHarness&) = delete;
  BridgeHarness& operator=(const BridgeHarness&) = delete;

  // A bridge_input_result.
  int input(const Bytes& packet);
  // Packets lwIP sent since the last call, parsed (unparseable ones abort the test run).
  std::vector<Parsed> take_output();
  // Only the TCP and UDP ones (lwIP's own ICMPv6 router solicitations left out).
  std::vector<Parsed> take_transport_output();

  // Returns what accept hands back to lwIP; by default a distinct non-null handle.
  std::function<void*(const Accepted&)> on_accept;
  // Runs after a receive was recorded (may call bridge operations).
  std::function<void(const Received&)> on_recv;
  std::function<void(const Acked&)> on_sent;
  std::function<void(const Failed&)> on_err;

  std::vector<Bytes> raw_output;
  std::vector<bool> raw_output_ipv6;
  std::vector<Accepted> accepted;
  std::vector<Received> received;
  std::vector<Acked> acked;
  std::vector<Failed> failed;
  std::vector<Datagram> datagrams;

  static BridgeHarness& current();

 private:
  std::size_t taken_ = 0;
  std::uintptr_t next_conn_ = 0x1000;
  friend struct HarnessCallbacks;
};

// A client of the catch-all stack, tracking sequence numbers both ways.
class TcpClient {
 public:
  TcpClient(BridgeHarness& h, Endpoint client, Endpoint server, std::uint32_t iss = 1000);

  // Sends the SYN; returns lwIP's answer to it (nothing when it did not answer).
  std::optional<Parsed> syn();
  // SYN, SYN|ACK, ACK; returns the accepted record (nothing when not accepted).
  std::optional<Accepted> connect();
  // A segment with the current sequence and acknowledgement numbers; advances the
  // sequence by the data (and FIN).
  void send(std::uint8_t flags, const Bytes& payload = {});
  // Acknowledges everything seen from the server so far.
  void ack_all(const std::vector<Parsed>& from_server);

  // Options of the SYN that syn() and connect() send.
  Bytes syn_options = typical_syn_options();

  std::uint32_t seq() const { return seq_; }
  std::uint32_t server_next() const { return ack_; }
  const Endpoint& client() const { return client_; }
  const Endpoint& server() const { return server_; }

 private:
  BridgeHarness& h_;
  Endpoint client_, server_;
  std::uint32_t seq_;
  std::uint32_t ack_ = 0;
};

}  // namespace tw_lwip_sys::testkit
