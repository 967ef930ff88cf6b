#include "test_node/node.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "certificates.h"
#include "conn_env.h"
#include "decoy.h"
#include "test_node/reality_auth.h"
#include "tls_handshake.h"
#include "vless_session.h"

namespace test_node {

struct Connection {
  Fd fd;
  NodeConfig config;
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::thread thread;
};

struct Node::Impl {
  NodeConfig config;
  Fd listener;
  std::uint16_t port = 0;
  Key32 public_key{};
  std::unique_ptr<Decoy> decoy;
  std::optional<RealityCertificate> cert;
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  std::mutex mutex;  // guards the fields below
  Knobs knobs;
  NodeStats stats;
  std::list<std::unique_ptr<Connection>> connections;

  void count(std::uint64_t NodeStats::*field) {
    std::lock_guard lock(mutex);
    ++(stats.*field);
  }
  void note_failure(std::string why) {
    std::lock_guard lock(mutex);
    stats.last_failure = std::move(why);
  }

  void accept_loop();
  void serve(Connection& c);
  void reap();
};

void Node::Impl::reap() {
  std::lock_guard lock(mutex);
  for (auto it = connections.begin(); it != connections.end();) {
    if ((*it)->done) {
      (*it)->thread.join();
      it = connections.erase(it);
    } else {
      ++it;
    }
  }
}

void Node::Impl::accept_loop() {
  while (!stopping) {
    if (wait_for(listener.get(), POLLIN, Millis(200), stopping) != Wait::Ready) {
      reap();
      continue;
    }
    int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_unique<Connection>();
    c->fd = Fd(fd);
    c->config = config;
    {
      std::lock_guard lock(mutex);
      c->config.knobs = knobs;
      ++stats.accepted;
      Connection* raw = c.get();
      c->thread = std::thread([this, raw] {
        serve(*raw);
        raw->fd = Fd{};
        raw->done = true;
      });
      connections.push_back(std::move(c));
    }
    reap();
  }
}

static std::uint32_t now_unix() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

void Node::Impl::serve(Connection& c) {
  const Knobs& knobs = c.config.knobs;
  const Millis timeout = c.config.io_timeout;
  const int fd = c.fd.get();
  ConnEnv env{c.config, c.stop, [this](std::uint64_t NodeStats::*f) { count(f); },
              [this](std::string why) { note_failure(std::move(why)); }};
  if (knobs.silent_after_accept) {
    hold(fd, timeout, c.stop);
    return;
  }
  // The first record, read by the node itself so that a failed check can hand every
  // byte to the decoy.
  Bytes first;
  HelloParse hello;
  for (;;) {
    hello = parse_client_hello_record(first);
    if (hello.hello || hello.error != HelloError::NeedMore) break;
    std::uint8_t buf[4096];
    long n = read_some(fd, buf, sizeof buf, timeout, c.stop);
    if (n <= 0) {
      note_failure("no ClientHello");
      return;
    }
    first.insert(first.end(), buf, buf + n);
  }
  AuthOutcome auth;
  if (!hello.hello) {
    auth.failure = AuthFailure::NoX25519Share;
    note_failure("first record is not a ClientHello");
  } else if (knobs.skip_reality_check) {
    if (!hello.hello->x25519_share) auth.failure = AuthFailure::NoX25519Share;
  } else {
    AuthConfig ac{c.config.private_key, c.config.short_ids, c.config.server_names, c.config.max_time_diff};
    auth = authenticate(*hello.hello, ac, now_unix());
    if (!auth.ok()) note_failure(std::string("REALITY check failed: ") + auth_failure_text(auth.failure));
  }
  if (!auth.ok() || !hello.hello) {
    count(&NodeStats::decoyed);
    if (decoy->serve(fd, first, timeout, c.stop)) count(&NodeStats::decoy_handshakes);
    return;
  }
  count(&NodeStats::reality_ok);
  std::size_t record_len = 5 + get_u16(first, 3);
  ByteView after = ByteView(first).subspan(record_len);
  HandshakeResult hs = serve_handshake(fd, *hello.hello, after, auth.auth_key, *cert, knobs, timeout, c.stop);
  if (hs.finished_checked) count(hs.finished_ok ? &NodeStats::client_finished_ok : &NodeStats::client_finished_bad);
  if (!hs.conn) {
    note_failure(hs.failure);
    return;
  }
  serve_vless(*hs.conn, env);
}

Node::Node(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Node::~Node() { stop(); }

tw::Result<std::unique_ptr<Node>> Node::start(NodeConfig config) {
  auto impl = std::make_unique<Impl>();
  auto pub = x25519_public(config.private_key);
  if (!pub) return tw::fail("derive the REALITY public key");
  impl->public_key = *pub;
  impl->decoy = TW_TRY_CTX(Decoy::create(config.decoy_name), "start the decoy");
  impl->cert = TW_TRY_CTX(RealityCertificate::create(), "make the REALITY certificate");
  impl->knobs = config.knobs;

  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* res = nullptr;
  std::string service = std::to_string(config.port);
  if (int rc = ::getaddrinfo(config.listen_host.c_str(), service.c_str(), &hints, &res); rc != 0)
    return tw::fail(std::string("listen address ") + config.listen_host + ": " + gai_strerror(rc));
  Fd s(::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  int one = 1;
  if (s) ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  bool ok = s && ::bind(s.get(), res->ai_addr, res->ai_addrlen) == 0 && ::listen(s.get(), 128) == 0;
  ::freeaddrinfo(res);
  if (!ok) return tw::fail(tw::Error::last_os_error("listen on " + config.listen_host + ":" + service));
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  impl->port = ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                                 : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  impl->listener = std::move(s);
  impl->config = std::move(config);
  Impl* raw = impl.get();
  impl->acceptor = std::thread([raw] { raw->accept_loop(); });
  return std::unique_ptr<Node>(new Node(std::move(impl)));
}

void Node::stop() {
  if (!impl_ || impl_->stopping.exchange(true)) return;
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  std::list<std::unique_ptr<Connection>> conns;
  {
    std::lock_guard lock(impl_->mutex);
    conns.swap(impl_->connections);
  }
  for (auto& c : conns) c->stop = true;
  for (auto& c : conns)
    if (c->thread.joinable()) c->thread.join();
  impl_->listener = Fd{};
}

std::uint16_t Node::port() const { return impl_->port; }
const std::string& Node::host() const { return impl_->config.listen_host; }
Key32 Node::public_key() const { return impl_->public_key; }
NodeStats Node::stats() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->stats;
}
void Node::set_knobs(const Knobs& knobs) {
  std::lock_guard lock(impl_->mutex);
  impl_->knobs = knobs;
}
std::string Node::decoy_certificate_pem() const { return impl_->decoy->certificate_pem(); }

}  // namespace test_node
