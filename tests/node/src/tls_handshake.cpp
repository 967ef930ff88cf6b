#include "tls_handshake.h"

#include <algorithm>
#include <thread>

#include "test_node/key_schedule.h"

namespace test_node {
namespace {

Bytes handshake_message(std::uint8_t type, ByteView body) {
  Bytes m;
  put_u8(m, type);
  put_u24(m, body.size());
  put_bytes(m, body);
  return m;
}

// Writes in pieces when the knob asks for split records, so the client has to
// reassemble records across TCP segments.
bool write_flight(int fd, ByteView data, const Knobs& knobs, Millis timeout,
                  const std::atomic<bool>& stop) {
  if (knobs.split_writes == 0) return write_all(fd, data, timeout, stop);
  for (std::size_t at = 0; at < data.size(); at += knobs.split_writes) {
    if (!write_all(fd, data.subspan(at, std::min(knobs.split_writes, data.size() - at)), timeout, stop))
      return false;
    std::this_thread::sleep_for(knobs.split_pause);
  }
  return true;
}

std::uint16_t choose_suite(const ClientHelloInfo& hello, const Knobs& knobs) {
  if (knobs.cipher_suite != 0) return knobs.cipher_suite;
  for (auto s : hello.cipher_suites)
    if (s == 0x1301 || s == 0x1302) return s;
  return 0;
}

}  // namespace

Bytes build_server_hello(ByteView session_id, std::uint16_t suite, std::uint16_t group,
                         ByteView key_share) {
  Bytes body;
  put_u16(body, 0x0303);
  put_bytes(body, random_bytes(32));
  put_u8(body, static_cast<unsigned>(session_id.size()));
  put_bytes(body, session_id);
  put_u16(body, suite);
  put_u8(body, 0);
  Bytes exts;
  put_u16(exts, 0x002b);
  put_u16(exts, 2);
  put_u16(exts, 0x0304);
  put_u16(exts, 0x0033);
  put_u16(exts, static_cast<unsigned>(4 + key_share.size()));
  put_u16(exts, group);
  put_u16(exts, static_cast<unsigned>(key_share.size()));
  put_bytes(exts, key_share);
  put_u16(body, static_cast<unsigned>(exts.size()));
  put_bytes(body, exts);
  return handshake_message(2, body);
}

HandshakeResult serve_handshake(int fd, const ClientHelloInfo& hello, ByteView after_hello,
                                ByteView auth_key, const RealityCertificate& cert,
                                const Knobs& knobs, Millis timeout, const std::atomic<bool>& stop) {
  HandshakeResult result;
  auto failed = [&](std::string why) {
    result.failure = std::move(why);
    return std::move(result);
  };
  if (knobs.replace_server_hello) {
    write_all(fd, *knobs.replace_server_hello, timeout, stop);
    hold(fd, timeout, stop);
    return failed("sent other bytes in place of the ServerHello");
  }
  if (knobs.alert_instead_of_server_hello) {
    const std::uint8_t alert[2] = {2, knobs.alert_description};
    write_all(fd, plain_record(kAlert, alert), timeout, stop);
    hold(fd, timeout, stop);
    return failed("alert sent in place of the ServerHello");
  }
  std::uint16_t suite_id = choose_suite(hello, knobs);
  if (suite_id == 0) {
    const std::uint8_t alert[2] = {2, 40};
    write_all(fd, plain_record(kAlert, alert), timeout, stop);
    return failed("no common cipher suite");
  }
  X25519Pair eph = x25519_generate();
  Bytes share(eph.public_key.begin(), eph.public_key.end());
  if (knobs.key_share_group != 0x001d) {
    share = random_bytes(65);
    share[0] = 0x04;
  }
  Bytes server_hello = build_server_hello(hello.session_id, suite_id, knobs.key_share_group, share);
  Bytes hello_record = plain_record(kHandshake, server_hello);
  static const std::uint8_t ccs[] = {0x14, 0x03, 0x03, 0x00, 0x01, 0x01};

  auto suite = suite_of(suite_id);
  if (knobs.silent_after_server_hello || !suite || knobs.key_share_group != 0x001d) {
    Bytes first = hello_record;
    if (knobs.change_cipher_spec) put_bytes(first, ccs);
    write_flight(fd, first, knobs, timeout, stop);
    hold(fd, timeout, stop);
    return failed("silent after the ServerHello");
  }
  auto shared = x25519_shared(eph.private_key, *hello.x25519_share);
  if (!shared) return failed("unusable client key share");

  Bytes transcript = hello.message;
  put_bytes(transcript, server_hello);
  HandshakeSecrets hs = handshake_secrets(*suite, *shared, transcript);
  RecordKeys server_hs{hs.server.key, hs.server.iv, 0};
  RecordKeys client_hs{hs.client.key, hs.client.iv, 0};

  std::vector<Bytes> messages;
  messages.push_back(handshake_message(8, Bytes{0x00, 0x00}));
  Bytes der = cert.for_auth_key(auth_key, knobs.wrong_hmac);
  Bytes cert_body;
  put_u8(cert_body, static_cast<unsigned>(knobs.certificate_context.size()));
  put_bytes(cert_body, knobs.certificate_context);
  put_u24(cert_body, der.size() + 5);
  put_u24(cert_body, der.size());
  put_bytes(cert_body, der);
  put_u16(cert_body, 0);
  if (!knobs.omit_certificate) messages.push_back(handshake_message(11, cert_body));
  for (auto& m : messages) put_bytes(transcript, m);

  Bytes to_sign(64, 0x20);
  put_text(to_sign, "TLS 1.3, server CertificateVerify");
  put_u8(to_sign, 0);
  put_bytes(to_sign, digest(suite->hash, transcript));
  auto signature = cert.sign(to_sign);
  if (!signature) return failed("sign CertificateVerify");
  Bytes cv_body;
  put_u16(cv_body, 0x0807);
  put_u16(cv_body, static_cast<unsigned>(signature->size()));
  put_bytes(cv_body, *signature);
  if (!knobs.omit_certificate) {
    messages.push_back(handshake_message(15, cv_body));
    put_bytes(transcript, messages.back());
  }
  if (knobs.flood_without_finished > 0) {
    Bytes flight = hello_record;
    for (auto& m : messages)
      if (auto rec = seal_record(server_hs, kHandshake, m, knobs.record_padding)) put_bytes(flight, *rec);
    if (!write_flight(fd, flight, knobs, timeout, stop)) return failed("write the server flight");
    for (std::size_t sent = 0; sent < knobs.flood_without_finished;) {
      Bytes junk = plain_record(kApplicationData, random_bytes(16000));
      if (!write_all(fd, junk, timeout, stop)) break;
      sent += junk.size();
    }
    hold(fd, timeout, stop);
    return failed("flooded without a Finished");
  }
  messages.push_back(handshake_message(20, finished_verify_data(*suite, hs.server.secret, transcript)));
  put_bytes(transcript, messages.back());

  Bytes encrypted;
  auto seal = [&](ByteView content) {
    auto rec = seal_record(server_hs, kHandshake, content, knobs.record_padding);
    if (rec) put_bytes(encrypted, *rec);
    return rec.has_value();
  };
  if (knobs.one_record_for_flight) {
    Bytes all;
    for (auto& m : messages) put_bytes(all, m);
    if (!seal(all)) return failed("seal the flight");
  } else {
    for (auto& m : messages) {
      if (knobs.ccs_between_records && &m != &messages.front()) put_bytes(encrypted, ccs);
      if (!seal(m)) return failed("seal the flight");
    }
  }
  ApplicationSecrets app = application_secrets(*suite, hs.handshake_secret, transcript);
  Bytes expected = finished_verify_data(*suite, hs.client.secret, transcript);
  RecordKeys rx{app.client.key, app.client.iv, 0};
  RecordKeys tx{app.server.key, app.server.iv, 0};
  if (knobs.response_with_flight) {
    // Application data right behind the server's Finished, in the same write.
    static const std::uint8_t response[] = {0x00, 0x00};
    auto rec = seal_record(tx, kApplicationData, response, knobs.record_padding);
    if (!rec) return failed("seal the early response");
    put_bytes(encrypted, *rec);
  }
  std::vector<Bytes> writes;
  writes.push_back(hello_record);
  if (knobs.change_cipher_spec) writes.emplace_back(std::begin(ccs), std::end(ccs));
  writes.push_back(encrypted);
  if (!knobs.separate_writes) {
    Bytes merged;
    for (auto& w : writes) put_bytes(merged, w);
    writes = {merged};
  }
  if (knobs.flight_cut) {
    Bytes merged;
    for (auto& w : writes) put_bytes(merged, w);
    merged.resize(std::min(merged.size(), *knobs.flight_cut));
    write_flight(fd, merged, knobs, timeout, stop);
    return failed("flight cut short on purpose");
  }
  for (auto& w : writes)
    if (!write_flight(fd, w, knobs, timeout, stop)) return failed("write the server flight");

  // The client's answer: an optional ChangeCipherSpec, then its Finished.
  Bytes buf(after_hello.begin(), after_hello.end());
  for (;;) {
    RecordView rec;
    Split s = front_record(buf, rec);
    if (s == Split::Bad) return failed("oversized record from the client");
    if (s == Split::NeedMore) {
      std::uint8_t tmp[16384];
      long n = read_some(fd, tmp, sizeof tmp, timeout, stop);
      if (n <= 0) return failed(n == 0 ? "client closed before its Finished" : "no Finished from the client");
      buf.insert(buf.end(), tmp, tmp + n);
      continue;
    }
    std::uint8_t type = rec.type;
    std::optional<Opened> opened;
    if (type == kApplicationData) opened = open_record(client_hs, rec.header, rec.body);
    std::size_t used = rec.header.size() + rec.body.size();
    if (type == kAlert) return failed("alert from the client during the handshake");
    if (type == kChangeCipherSpec) {
      buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(used));
      continue;
    }
    if (type != kApplicationData) return failed("unexpected record from the client");
    if (!opened) return failed("client handshake record does not open");
    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(used));
    if (opened->type == kAlert) return failed("alert from the client during the handshake");
    const Bytes& m = opened->content;
    if (opened->type != kHandshake || m.size() < 4 || m[0] != 20 || get_u24(m, 1) != m.size() - 4)
      return failed("expected the client's Finished");
    result.finished_checked = true;
    result.finished_ok = equal_constant_time(ByteView(m).subspan(4), expected);
    if (!result.finished_ok) {
      const std::uint8_t alert[2] = {2, 51};  // decrypt_error
      if (auto rec2 = seal_record(server_hs, kAlert, alert)) write_all(fd, *rec2, timeout, stop);
      return failed("the client's Finished is wrong");
    }
    break;
  }
  result.conn = std::make_unique<TlsConn>(fd, std::move(buf), std::move(rx), std::move(tx), knobs,
                                          timeout, stop);
  if (knobs.new_session_ticket) {
    Bytes body;
    put_bytes(body, Bytes{0x00, 0x00, 0x1c, 0x20});  // lifetime 7200 s
    put_bytes(body, random_bytes(4));                // age add
    put_u8(body, 8);
    put_bytes(body, random_bytes(8));  // nonce
    put_u16(body, 32);
    put_bytes(body, random_bytes(32));  // ticket
    put_u16(body, 0);
    if (!result.conn->write_handshake(handshake_message(4, body)))
      return failed("write the session ticket");
  }
  return result;
}

}  // namespace test_node
