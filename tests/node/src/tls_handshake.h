#pragma once
// The node's TLS 1.3 server handshake for a ClientHello that passed the REALITY check.

#include <memory>

#include "certificates.h"
#include "test_node/client_hello.h"
#include "tls_conn.h"

namespace test_node {

struct HandshakeResult {
  std::unique_ptr<TlsConn> conn;  // empty when the handshake did not complete
  std::string failure;
  bool finished_checked = false;  // the client's Finished was compared
  bool finished_ok = false;
};

// `after_hello`: bytes the node read behind the ClientHello record.
HandshakeResult serve_handshake(int fd, const ClientHelloInfo& hello, ByteView after_hello,
                                ByteView auth_key, const RealityCertificate& cert,
                                const Knobs& knobs, Millis timeout, const std::atomic<bool>& stop);

// Builds the ServerHello message for a suite, group and key share.
Bytes build_server_hello(ByteView session_id, std::uint16_t suite, std::uint16_t group,
                         ByteView key_share);

}  // namespace test_node
