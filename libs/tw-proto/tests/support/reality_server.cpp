#include "support/reality_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "support/test_support.h"
#include "tw_proto/tls/record.h"
#include "tw_proto/tls/server_hello.h"

namespace tw_proto::testing {
namespace {

crypto::Key32 client_x25519_share(const ParsedHello& hello) {
  const auto* share = hello.find(0x0033);
  if (!share) throw std::runtime_error("no key_share");
  const ByteView body = share->body;
  for (std::size_t at = 2; at + 4 <= body.size();) {
    const unsigned group = get_u16(body, at), len = get_u16(body, at + 2);
    if (group == 0x001D && len == 32) {
      crypto::Key32 out{};
      std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(at + 4), 32, out.begin());
      return out;
    }
    at += 4 + len;
  }
  throw std::runtime_error("no X25519 share");
}

Bytes message(std::uint8_t type, ByteView body) {
  Bytes out = {type};
  put_u24(out, body.size());
  append(out, body);
  return out;
}

}  // namespace

Bytes seal_inner(ByteView content, std::uint8_t type, const crypto::Aead& aead, const crypto::Nonce& iv,
                 std::uint64_t sequence, std::size_t padding) {
  Bytes inner(content.begin(), content.end());
  inner.push_back(type);
  inner.insert(inner.end(), padding, 0);
  Bytes header = {23, 3, 3};
  put_u16(header, static_cast<unsigned>(inner.size() + 16));
  Bytes out = header;
  append(out, *aead.seal(crypto::record_nonce(iv, sequence), header, inner));
  return out;
}

Bytes ServerSide::all() const {
  Bytes out = server_hello_record;
  append(out, flight);
  return out;
}

ServerSide make_server_side(ByteView record, const crypto::Key32& reality_private, const FlightOptions& o) {
  ServerSide s;
  const ByteView client_hello = record.subspan(5);
  const ParsedHello hello = parse_hello(client_hello);
  const crypto::Key32 client_share = client_x25519_share(hello);

  // The REALITY token: auth key from the node's key, then open the session id.
  const auto reality_shared = *crypto::x25519_shared(reality_private, client_share);
  const Bytes prk = crypto::hkdf_extract(crypto::HashKind::Sha256, ByteView(hello.random).first(20), reality_shared);
  const Bytes auth = crypto::hkdf_expand(crypto::HashKind::Sha256, prk, as_bytes("REALITY"), 32);
  std::copy(auth.begin(), auth.end(), s.auth_key.begin());
  Bytes clear(client_hello.begin(), client_hello.end());
  std::fill_n(clear.begin() + 39, 32, 0);
  crypto::Nonce nonce;
  std::copy(hello.random.begin() + 20, hello.random.end(), nonce.begin());
  auto token = crypto::Aead::create(auth)->open(nonce, clear, hello.session_id);
  EXPECT_TRUE(token) << "session id does not open with the node's key";
  if (token) s.session_id_plaintext = *token;

  if (o.hello_retry_request) {
    // The special random, the suite, and a key_share naming only the group it wants.
    Bytes hrr;
    put_u16(hrr, 0x0303);
    append(hrr, tls::kHelloRetryRandom);
    put_u8(hrr, static_cast<unsigned>(hello.session_id.size()));
    append(hrr, hello.session_id);
    put_u16(hrr, o.suite);
    put_u8(hrr, 0);
    put_u16(hrr, 12);
    for (unsigned v : {0x002Bu, 2u, 0x0304u, 0x0033u, 2u, 0x0017u}) put_u16(hrr, v);
    const Bytes hrr_message = message(2, hrr);
    s.server_hello_record = {22, 3, 3};
    put_u16(s.server_hello_record, static_cast<unsigned>(hrr_message.size()));
    append(s.server_hello_record, hrr_message);
    s.flight = {20, 3, 3, 0, 1, 1};
    return s;
  }

  // ServerHello with an ephemeral X25519 share.
  crypto::Key32 server_secret{};
  crypto::random_bytes(server_secret);
  const crypto::Key32 server_public = crypto::x25519_public(server_secret);
  Bytes sh;
  put_u16(sh, 0x0303);
  Bytes random(32);
  crypto::random_bytes(random);
  append(sh, random);
  put_u8(sh, static_cast<unsigned>(hello.session_id.size()));
  append(sh, hello.session_id);
  put_u16(sh, o.suite);
  put_u8(sh, 0);
  Bytes exts;
  put_u16(exts, 0x002B);
  put_u16(exts, 2);
  put_u16(exts, 0x0304);
  put_u16(exts, 0x0033);
  if (o.key_share_group == 0x001D) {
    put_u16(exts, 36);
    put_u16(exts, 0x001D);
    put_u16(exts, 32);
    append(exts, server_public);
  } else {
    const auto p256 = crypto::p256_share(random);
    put_u16(exts, 4 + 65);
    put_u16(exts, o.key_share_group);
    put_u16(exts, 65);
    append(exts, p256);
  }
  put_u16(sh, static_cast<unsigned>(exts.size()));
  append(sh, exts);
  const Bytes sh_message = message(2, sh);
  s.server_hello_record = {22, 3, 3};
  put_u16(s.server_hello_record, static_cast<unsigned>(sh_message.size()));
  append(s.server_hello_record, sh_message);

  const auto suite = tls::SuiteParams::of(o.suite);
  s.suite = suite.value_or(tls::SuiteParams{o.suite, 16, false});
  s.transcript.assign(client_hello.begin(), client_hello.end());
  append(s.transcript, sh_message);
  const auto shared = *crypto::x25519_shared(server_secret, client_share);
  s.keys = tls::handshake_keys(s.suite, shared, s.transcript);

  // EncryptedExtensions, Certificate, CertificateVerify, Finished.
  std::vector<Bytes> messages;
  messages.push_back(message(8, Bytes{0, 0}));
  if (o.certificate) {
    Bytes cert = {0x30, 0x82, 0x01, 0x00, 0x30, 0x2a, 0x30, 0x05};
    append(cert, Bytes{0x06, 0x03, 0x2B, 0x65, 0x70, 0x03, 0x21, 0x00});
    Bytes ed_key(32);
    crypto::random_bytes(ed_key);
    append(cert, ed_key);
    append(cert, Bytes{0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x70, 0x03, 0x41, 0x00});
    std::array<std::uint8_t, 32> key = s.auth_key;
    if (o.wrong_certificate_hmac) key[0] ^= 1;
    const auto sig = crypto::hmac_sha512(key, ed_key);
    cert.insert(cert.end(), sig.begin(), sig.end());
    Bytes body = {0};
    put_u24(body, cert.size() + 5);
    put_u24(body, cert.size());
    append(body, cert);
    put_u16(body, 0);
    messages.push_back(message(11, body));
  }
  Bytes cv = {0x08, 0x07, 0x00, 0x40};
  cv.resize(4 + 64, 0x5C);
  messages.push_back(message(15, cv));

  Bytes before_finished = s.transcript;
  for (const auto& m : messages) append(before_finished, m);
  Bytes verify = tls::finished_verify_data(s.suite, s.keys.server_traffic_secret, before_finished);
  if (o.wrong_finished) verify[0] ^= 1;
  messages.push_back(message(20, verify));
  for (const auto& m : messages) append(s.transcript, m);

  if (o.change_cipher_spec) s.flight = {20, 3, 3, 0, 1, 1};
  auto cipher = s.suite.cipher(s.keys.server_key);
  std::uint64_t sequence = 0;
  if (o.one_record_per_message) {
    for (const auto& m : messages)
      append(s.flight, seal_inner(m, 22, *cipher, s.keys.server_iv, sequence++, o.inner_padding));
  } else {
    Bytes joined;
    for (const auto& m : messages) append(joined, m);
    append(s.flight, seal_inner(joined, 22, *cipher, s.keys.server_iv, sequence++, o.inner_padding));
  }
  if (!o.after_finished.empty()) {
    const auto app = tls::application_keys(s.suite, s.keys.handshake_secret, s.transcript);
    append(s.flight, seal_inner(o.after_finished, 23, *s.suite.cipher(app.server_key), app.server_iv, 0, 0));
    s.application_records_sent = 1;
  }
  return s;
}

std::optional<std::size_t> check_client_finished(const ServerSide& s, ByteView bytes) {
  const Bytes ccs = {20, 3, 3, 0, 1, 1};
  if (bytes.size() < ccs.size() || !std::equal(ccs.begin(), ccs.end(), bytes.begin())) return std::nullopt;
  const ByteView rest = bytes.subspan(ccs.size());
  const std::size_t length = tls::whole_record_length(rest);
  if (length == 0) return std::nullopt;
  auto cipher = s.suite.cipher(s.keys.client_key);
  auto opened = tls::open_record(rest.subspan(5, length - 5), *cipher, s.keys.client_iv, 0, rest.first(5));
  if (!opened || opened->content_type != 22) return std::nullopt;
  Bytes expected = {20, 0, 0, static_cast<std::uint8_t>(s.suite.hash_len())};
  append(expected, tls::finished_verify_data(s.suite, s.keys.client_traffic_secret, s.transcript));
  if (opened->content != expected) return std::nullopt;
  return ccs.size() + length;
}

ServerRecords ServerRecords::from(const ServerSide& s) {
  const auto app = tls::application_keys(s.suite, s.keys.handshake_secret, s.transcript);
  return {*s.suite.cipher(app.server_key), app.server_iv, s.application_records_sent,
          *s.suite.cipher(app.client_key), app.client_iv, 0};
}

Bytes ServerRecords::seal(ByteView content, std::uint8_t type, std::size_t padding) {
  return seal_inner(content, type, seal_cipher, seal_iv, seal_sequence++, padding);
}

Bytes ServerRecords::open_all(ByteView bytes, std::vector<std::uint8_t>* types) {
  Bytes out;
  while (std::size_t length = tls::whole_record_length(bytes)) {
    auto opened = tls::open_record(bytes.subspan(5, length - 5), open_cipher, open_iv, open_sequence++,
                                   bytes.first(5));
    if (!opened) throw std::runtime_error("client record does not open");
    if (types) types->push_back(opened->content_type);
    if (opened->content_type == 23) append(out, opened->content);
    bytes = bytes.subspan(length);
  }
  return out;
}

}  // namespace tw_proto::testing
