#pragma once
// A REALITY node for tests: TLS 1.3 behind REALITY, VLESS with XTLS Vision and
// mux.cool, and a libssl decoy for connections that fail the REALITY check. It runs
// in-process on its own threads; every wait has a timeout, so a test never hangs on it.
//
//   test_node::NodeConfig cfg;
//   cfg.private_key = test_node::x25519_generate().private_key;
//   cfg.short_ids = {{0x01, 0x02}};
//   cfg.uuids = {*test_node::parse_uuid("...")};
//   auto node = test_node::Node::start(cfg);      // listens on 127.0.0.1, any port
//   (*node)->port(), (*node)->public_key(), (*node)->stats()

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "test_node/crypto.h"
#include "tw/result.h"

namespace test_node {

// What the node answers a mux.cool sub-stream with, for fault tests.
enum class MuxFault {
  None,
  MalformedReplies,  // every reply is sent as a frame with status 9 in place of Keep
  EndAfterReply,     // the node ends each sub-stream with End right after its first reply
};

struct Knobs {
  // Record layer.
  std::size_t record_padding = 0;         // zero bytes after the type in every protected record
  std::size_t max_record_content = 16384;  // application data is cut into records this long
  std::size_t split_writes = 0;  // the handshake flight goes out in TCP pieces this long (0: whole)
  std::chrono::milliseconds split_pause{2};  // pause between those pieces
  bool one_record_for_flight = false;  // EncryptedExtensions to Finished share one record
  bool separate_writes = false;        // ServerHello, CCS and the encrypted flight in three writes
  bool change_cipher_spec = true;      // the compatibility ChangeCipherSpec after the ServerHello
  bool new_session_ticket = false;     // a NewSessionTicket after the client's Finished
  bool ccs_between_records = false;    // a ChangeCipherSpec between the encrypted flight records
  // Handshake faults.
  bool silent_after_accept = false;        // accept, read nothing, answer nothing
  bool silent_after_server_hello = false;  // ServerHello (and CCS), then nothing
  bool alert_instead_of_server_hello = false;  // a plaintext fatal alert as the first record
  std::uint8_t alert_description = 40;         // handshake_failure
  std::optional<Bytes> replace_server_hello;  // these bytes in place of the ServerHello; then silence
  std::optional<std::size_t> flight_cut;  // only this many bytes of the flight, then close
  bool wrong_hmac = false;       // the certificate's HMAC is off by one bit
  Bytes certificate_context;     // certificate_request_context of the Certificate message
  bool omit_certificate = false;  // no Certificate and no CertificateVerify before the Finished
  std::size_t flood_without_finished = 0;  // > 0: after CertificateVerify, this many bytes of
                                           // records nobody can open, no Finished, then silence
  std::uint16_t cipher_suite = 0;  // 0: 0x1301 or 0x1302 as the client prefers; other values
                                   // are sent as given, and then the node goes silent
  std::uint16_t key_share_group = 0x001d;  // 0x0017: a P-256 share, then silence
  bool skip_reality_check = false;  // serve any ClientHello as REALITY (for libssl clients)
  // After the handshake.
  bool alert_after_handshake = false;  // an encrypted fatal alert in place of the VLESS answer
  std::optional<std::size_t> corrupt_record;  // this application record (0: the first) fails
                                              // to open
  std::optional<Bytes> garbage_response;  // sent in place of the VLESS answer; then close
  bool response_alone = false;  // the response header goes out at once, in its own record
  bool response_with_flight = false;  // the response header rides behind the server's Finished
  std::optional<std::size_t> close_after_bytes;  // drop the TCP connection after relaying this
                                                 // many target bytes to the client; 0 drops
                                                 // it right after the request, unanswered
  std::optional<std::size_t> alert_after_bytes;  // after relaying this many target bytes, a
                                                 // fatal alert in the same write, then close
  bool vision_direct = true;  // the node may switch its writer to direct copy
  bool vision_omit_uuid = false;  // the node's first Vision block lacks the user id
  MuxFault mux_fault = MuxFault::None;
};

struct NodeConfig {
  std::string listen_host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port
  Key32 private_key{};     // the REALITY X25519 private key
  std::vector<Bytes> short_ids = {Bytes{}};  // each 0 to 8 bytes; the empty id by default
  std::vector<Bytes> uuids;                  // 16 bytes each
  std::vector<std::string> server_names;     // empty: any name
  std::chrono::seconds max_time_diff{120};   // 0: the client's time is not checked
  std::chrono::milliseconds io_timeout{10000};  // every handshake read, write and connect
  std::chrono::milliseconds idle_timeout{120000};  // a relay that moves nothing ends
  std::string decoy_name = "decoy.test";        // the decoy certificate's common name
  Knobs knobs;
};

struct NodeStats {
  std::uint64_t accepted = 0;
  std::uint64_t reality_ok = 0;        // ClientHellos that passed the REALITY check
  std::uint64_t decoyed = 0;           // connections handed to the decoy
  std::uint64_t decoy_handshakes = 0;  // decoy TLS handshakes that completed
  std::uint64_t client_finished_ok = 0;
  std::uint64_t client_finished_bad = 0;
  std::uint64_t vless_ok = 0;          // requests with a known user id
  std::uint64_t vless_rejected = 0;
  std::uint64_t vision_uplink_direct = 0;    // clients that switched to direct copy
  std::uint64_t vision_downlink_direct = 0;  // connections where the node did
  std::uint64_t mux_streams = 0;
  std::string last_failure;  // the latest reason a connection ended early
};

class Node {
 public:
  static tw::Result<std::unique_ptr<Node>> start(NodeConfig config);
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Closes the listener and every connection, and joins their threads.
  void stop();
  std::uint16_t port() const;
  const std::string& host() const;
  Key32 public_key() const;
  NodeStats stats() const;
  // Knobs apply to connections accepted after the call.
  void set_knobs(const Knobs& knobs);
  // The decoy's self-signed certificate, PEM.
  std::string decoy_certificate_pem() const;

  struct Impl;

 private:
  explicit Node(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace test_node
