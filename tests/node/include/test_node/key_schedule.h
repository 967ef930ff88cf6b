#pragma once
// TLS 1.3 key schedule without pre-shared keys, for the two suites the node offers.

#include "test_node/crypto.h"

namespace test_node {

struct Suite {
  std::uint16_t id = 0x1301;
  Hash hash = Hash::Sha256;
  std::size_t key_len = 16;
};
// 0x1301 (AES-128-GCM, SHA-256) and 0x1302 (AES-256-GCM, SHA-384); nothing else.
std::optional<Suite> suite_of(std::uint16_t id);

struct TrafficKeys {
  Bytes secret;
  Bytes key;
  Bytes iv;
};
TrafficKeys traffic_keys(const Suite& suite, Bytes secret);

struct HandshakeSecrets {
  Bytes handshake_secret;
  TrafficKeys client;
  TrafficKeys server;
};
// transcript: ClientHello and ServerHello messages, headers included.
HandshakeSecrets handshake_secrets(const Suite& suite, ByteView shared, ByteView transcript);

struct ApplicationSecrets {
  TrafficKeys client;
  TrafficKeys server;
};
// transcript: everything through the server's Finished.
ApplicationSecrets application_secrets(const Suite& suite, ByteView handshake_secret,
                                       ByteView transcript);

// The Finished verify data for `traffic_secret` over the transcript so far.
Bytes finished_verify_data(const Suite& suite, ByteView traffic_secret, ByteView transcript);

}  // namespace test_node
