#pragma once
// The decoy: a plain libssl TLS 1.3 server that takes over a connection which failed
// the REALITY check, including the bytes the node has already read from it.

#include <openssl/ssl.h>

#include "certificates.h"
#include "socket_io.h"

namespace test_node {

inline constexpr std::string_view kDecoyResponse =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 6\r\nConnection: close\r\n\r\n"
    "decoy\n";

class Decoy {
 public:
  static tw::Result<std::unique_ptr<Decoy>> create(const std::string& common_name);
  ~Decoy();
  // Runs the TLS server on `fd` and answers the first request with kDecoyResponse.
  // True when the TLS handshake completed.
  bool serve(int fd, ByteView already_read, Millis timeout, const std::atomic<bool>& stop) const;
  const std::string& certificate_pem() const { return identity_.pem; }

 private:
  Decoy() = default;
  DecoyIdentity identity_;
  SSL_CTX* ctx_ = nullptr;
};

}  // namespace test_node
