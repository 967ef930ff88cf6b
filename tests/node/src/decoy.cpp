#include "decoy.h"

#include <poll.h>

namespace test_node {

tw::Result<std::unique_ptr<Decoy>> Decoy::create(const std::string& common_name) {
  std::unique_ptr<Decoy> d(new Decoy);
  d->identity_ = TW_TRY_CTX(make_decoy_identity(common_name), "make the decoy certificate");
  d->ctx_ = SSL_CTX_new(TLS_server_method());
  if (!d->ctx_) return tw::fail("create the decoy TLS context");
  SSL_CTX_set_min_proto_version(d->ctx_, TLS1_3_VERSION);
  SSL_CTX_set_num_tickets(d->ctx_, 0);
  if (SSL_CTX_use_certificate(d->ctx_, d->identity_.cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(d->ctx_, d->identity_.key.get()) != 1)
    return tw::fail("load the decoy certificate");
  return d;
}

Decoy::~Decoy() {
  if (ctx_) SSL_CTX_free(ctx_);
}

namespace {

// libssl runs on memory BIOs, and this pump moves bytes between them and the socket,
// so the node's own bounded waits apply and the bytes read before the hand-over
// come first.
struct Pump {
  int fd;
  SSL* ssl;
  BIO* in;
  BIO* out;
  Millis timeout;
  const std::atomic<bool>& stop;

  bool flush() {
    char buf[16384];
    int n;
    while ((n = BIO_read(out, buf, sizeof buf)) > 0)
      if (!write_all(fd, ByteView(reinterpret_cast<std::uint8_t*>(buf), static_cast<std::size_t>(n)),
                     timeout, stop))
        return false;
    return true;
  }
  bool fill() {
    std::uint8_t buf[16384];
    long n = read_some(fd, buf, sizeof buf, timeout, stop);
    if (n <= 0) return false;
    BIO_write(in, buf, static_cast<int>(n));
    return true;
  }
  // Runs `op` until it succeeds; false when the peer, the timeout or libssl ends it.
  template <class Op>
  bool run(Op op) {
    for (;;) {
      int r = op();
      if (!flush()) return false;
      if (r > 0) return true;
      if (SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ) return false;
      if (!fill()) return false;
    }
  }
};

}  // namespace

bool Decoy::serve(int fd, ByteView already_read, Millis timeout, const std::atomic<bool>& stop) const {
  SSL* ssl = SSL_new(ctx_);
  if (!ssl) return false;
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  BIO_set_mem_eof_return(in, -1);
  SSL_set_bio(ssl, in, out);
  SSL_set_accept_state(ssl);
  if (!already_read.empty()) BIO_write(in, already_read.data(), static_cast<int>(already_read.size()));
  Pump pump{fd, ssl, in, out, timeout, stop};
  bool handshake = pump.run([&] { return SSL_do_handshake(ssl); });
  if (handshake) {
    char buf[4096];
    if (pump.run([&] { return SSL_read(ssl, buf, sizeof buf); })) {
      pump.run([&] { return SSL_write(ssl, kDecoyResponse.data(), static_cast<int>(kDecoyResponse.size())); });
      SSL_shutdown(ssl);
      pump.flush();
    }
  }
  SSL_free(ssl);
  return handshake;
}

}  // namespace test_node
