#pragma once
// A small REALITY client for the node's own tests: it sends a sealed ClientHello,
// reads the node's flight, checks the certificate's HMAC and the node's Finished,
// answers with its own Finished and then exchanges application records.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "hello_builder.h"
#include "test_node/key_schedule.h"
#include "test_node/records.h"

namespace test_node::testing {

inline int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Reads what arrives within `ms`; -1 for an error, 0 for the end of the stream.
inline long read_within(int fd, Bytes& into, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return -2;
  std::uint8_t buf[65536];
  long n = ::recv(fd, buf, sizeof buf, 0);
  if (n > 0) into.insert(into.end(), buf, buf + n);
  return n;
}

inline bool send_all(int fd, ByteView b) {
  std::size_t done = 0;
  while (done < b.size()) {
    long n = ::send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The certificate check as the client does it: the first certificate's Ed25519 key,
// and its last 64 bytes equal to HMAC-SHA512(auth key, that key).
inline bool reality_certificate_ok(ByteView body, ByteView auth_key) {
  if (body.empty()) return false;
  std::size_t m = body[0];
  if (body.size() < m + 7) return false;
  std::size_t len = get_u24(body, m + 4);
  if (len < 67 || m + 7 + len > body.size()) return false;
  ByteView cert = body.subspan(m + 7, len);
  static const std::uint8_t pattern[] = {0x06, 0x03, 0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};
  auto it = std::search(cert.begin(), cert.end(), std::begin(pattern), std::end(pattern));
  if (it == cert.end()) return false;
  std::size_t pos = static_cast<std::size_t>(it - cert.begin());
  if (pos + 40 > len) return false;
  if (cert[len - 67] != 0x03 || cert[len - 66] != 0x41 || cert[len - 65] != 0x00) return false;
  Bytes mac = hmac(Hash::Sha512, auth_key, cert.subspan(pos + 8, 32));
  return std::equal(mac.begin(), mac.end(), cert.end() - 64);
}

class MiniClient {
 public:
  std::string error;
  std::uint16_t suite_id = 0;
  bool certificate_ok = false;
  bool server_finished_ok = false;
  std::vector<std::uint8_t> message_types;  // encrypted handshake messages in order
  bool saw_ccs = false;

  ~MiniClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

  // Runs the handshake; false with `error` set on any failure.
  bool handshake(std::uint16_t port, const SealInputs& in, bool corrupt_finished = false) {
    fd_ = connect_loopback(port);
    if (fd_ < 0) return fail("connect");
    SealedHello hello = seal_hello(in);
    if (!send_all(fd_, wrap_record(hello.message))) return fail("send hello");
    Bytes transcript = hello.message;
    RecordView rec;
    if (!next_record(rec)) return false;
    if (rec.type != kHandshake || rec.body.empty() || rec.body[0] != 2) return fail("no ServerHello");
    Bytes sh(rec.body.begin(), rec.body.end());
    pop(rec);
    std::size_t sid = sh[38];
    suite_id = static_cast<std::uint16_t>(get_u16(sh, 39 + sid));
    std::optional<Bytes> share;
    for (std::size_t at = 39 + sid + 5; at + 4 <= sh.size();) {
      unsigned type = get_u16(sh, at), len = get_u16(sh, at + 2);
      if (type == 0x0033 && len == 36 && get_u16(sh, at + 4) == 0x001d)
        share = Bytes(sh.begin() + static_cast<long>(at) + 8, sh.begin() + static_cast<long>(at) + 40);
      at += 4 + len;
    }
    auto suite = suite_of(suite_id);
    if (!suite || !share) return fail("unusable ServerHello");
    put_bytes(transcript, sh);
    auto shared = x25519_shared(hello.client_key.private_key, *share);
    HandshakeSecrets hs = handshake_secrets(*suite, *shared, transcript);
    RecordKeys server_hs{hs.server.key, hs.server.iv, 0};
    Bytes messages;
    bool finished = false;
    while (!finished) {
      if (!next_record(rec)) return false;
      if (rec.type == kChangeCipherSpec) {
        saw_ccs = true;
        pop(rec);
        continue;
      }
      auto opened = open_record(server_hs, rec.header, rec.body);
      pop(rec);
      if (!opened || opened->type != kHandshake) return fail("flight record does not open");
      put_bytes(messages, opened->content);
      while (messages.size() >= 4 && messages.size() >= 4 + get_u24(messages, 1)) {
        std::size_t len = 4 + get_u24(messages, 1);
        Bytes m(messages.begin(), messages.begin() + static_cast<long>(len));
        messages.erase(messages.begin(), messages.begin() + static_cast<long>(len));
        message_types.push_back(m[0]);
        if (m[0] == 11) certificate_ok = reality_certificate_ok(ByteView(m).subspan(4), hello.auth_key);
        if (m[0] == 20) {
          Bytes expected = finished_verify_data(*suite, hs.server.secret, transcript);
          server_finished_ok = ByteView(m).subspan(4).size() == expected.size() &&
                               std::equal(expected.begin(), expected.end(), m.begin() + 4);
          finished = true;
        }
        put_bytes(transcript, m);
      }
    }
    ApplicationSecrets app = application_secrets(*suite, hs.handshake_secret, transcript);
    Bytes verify = finished_verify_data(*suite, hs.client.secret, transcript);
    if (corrupt_finished) verify[0] ^= 1;
    Bytes fin{20};
    put_u24(fin, verify.size());
    put_bytes(fin, verify);
    RecordKeys client_hs{hs.client.key, hs.client.iv, 0};
    Bytes out{0x14, 0x03, 0x03, 0x00, 0x01, 0x01};
    put_bytes(out, *seal_record(client_hs, kHandshake, fin));
    if (!send_all(fd_, out)) return fail("send Finished");
    rx_ = {app.server.key, app.server.iv, 0};
    tx_ = {app.client.key, app.client.iv, 0};
    return true;
  }

  bool write(ByteView data) {
    auto rec = seal_record(tx_, kApplicationData, data);
    return rec && send_all(fd_, *rec);
  }
  bool write_raw(ByteView data) { return send_all(fd_, data); }

  enum class Got { Data, Eof, Alert, Error };
  // The next application record's content; raw mode reads the socket as it is.
  Got read(Bytes& out, int ms = 5000) {
    out.clear();
    for (;;) {
      if (raw_) {
        if (!buf_.empty()) {
          out.swap(buf_);
          return Got::Data;
        }
        long n = read_within(fd_, out, ms);
        return n > 0 ? Got::Data : n == 0 ? Got::Eof : Got::Error;
      }
      RecordView rec;
      Split s = front_record(buf_, rec);
      if (s == Split::NeedMore) {
        long n = read_within(fd_, buf_, ms);
        if (n == 0) return Got::Eof;
        if (n < 0) return Got::Error;
        continue;
      }
      if (s == Split::Bad) return Got::Error;
      if (rec.type == kAlert) return Got::Alert;
      if (rec.type != kApplicationData) {
        pop(rec);
        continue;
      }
      auto opened = open_record(rx_, rec.header, rec.body);
      pop(rec);
      if (!opened) return Got::Error;
      if (opened->type == kAlert) return opened->content.size() == 2 && opened->content[1] == 0 ? Got::Eof : Got::Alert;
      if (opened->type == kHandshake) {
        ++tickets;
        continue;
      }
      out = std::move(opened->content);
      return Got::Data;
    }
  }
  // From now on reads return raw TCP bytes (after a direct-copy command).
  void go_raw() { raw_ = true; }
  std::size_t tickets = 0;

 private:
  bool fail(const char* what) {
    error = what;
    return false;
  }
  bool next_record(RecordView& rec) {
    for (;;) {
      Split s = front_record(buf_, rec);
      if (s == Split::Whole) return true;
      if (s == Split::Bad) return fail("bad record");
      long n = read_within(fd_, buf_, 5000);
      if (n <= 0) return fail(n == 0 ? "closed" : "timeout");
    }
  }
  void pop(const RecordView& rec) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(rec.header.size() + rec.body.size()));
  }

  int fd_ = -1;
  Bytes buf_;
  RecordKeys rx_, tx_;
  bool raw_ = false;
};

}  // namespace test_node::testing
