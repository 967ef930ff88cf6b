#include "tw_proto/reality/flight.h"

#include <openssl/crypto.h>

#include "tw_proto/reality.h"
#include "tw_proto/tls/record.h"

namespace tw_proto::reality {
namespace {

constexpr std::uint8_t kCertificate = 11;
constexpr std::uint8_t kFinished = 20;

}  // namespace

ServerFlight::ServerFlight(const tls::SuiteParams& suite, tls::HandshakeKeys keys,
                           const std::array<std::uint8_t, 32>& auth_key, Bytes transcript, crypto::Aead cipher)
    : suite_(suite),
      keys_(std::move(keys)),
      auth_key_(auth_key),
      transcript_(std::move(transcript)),
      cipher_(std::move(cipher)) {}

std::expected<ServerFlight, TlsError> ServerFlight::create(const tls::SuiteParams& suite, tls::HandshakeKeys keys,
                                                           const std::array<std::uint8_t, 32>& auth_key,
                                                           Bytes transcript) {
  auto cipher = suite.cipher(keys.server_key);
  if (!cipher) return std::unexpected(TlsError::crypto(cipher.error()));
  return ServerFlight(suite, std::move(keys), auth_key, std::move(transcript), std::move(*cipher));
}

std::expected<void, TlsError> ServerFlight::handle_messages(ByteView plain) {
  std::size_t at = 0;
  while (at + 4 <= plain.size()) {
    const std::uint8_t type = plain[at];
    const std::size_t length = get_u24(plain, at + 1);
    if (at + 4 + length > plain.size()) break;  // messages split over records are not read
    const ByteView message = plain.subspan(at, 4 + length);
    const ByteView body = message.subspan(4);

    if (type == kFinished && !finished_seen_) {
      finished_seen_ = true;
      if (!certificate_verified_) return std::unexpected(TlsError::cert_verify());
      // The server proves it holds the handshake keys; without this check anyone on the
      // path could finish the handshake for it.
      const Bytes expected = tls::finished_verify_data(suite_, keys_.server_traffic_secret, transcript_);
      if (body.size() != expected.size() || CRYPTO_memcmp(body.data(), expected.data(), expected.size()) != 0)
        return std::unexpected(TlsError::cert_verify());
    }
    append(transcript_, message);
    if (type == kCertificate && !certificate_verified_) {
      if (!verify_certificate(body, auth_key_)) return std::unexpected(TlsError::cert_verify());
      certificate_verified_ = true;
    }
    at += 4 + length;
  }
  return {};
}

std::expected<std::optional<std::size_t>, TlsError> ServerFlight::advance(ByteView buffer) {
  while (cursor_ < buffer.size()) {
    const ByteView rest = buffer.subspan(cursor_);
    const std::size_t length = tls::whole_record_length(rest);
    if (length == 0) break;
    if (rest[0] == tls::kApplicationData) {
      auto opened = tls::open_record(rest.subspan(tls::kRecordHeaderLen, length - tls::kRecordHeaderLen), cipher_,
                                     keys_.server_iv, sequence_, rest.first(tls::kRecordHeaderLen));
      if (opened) {
        ++sequence_;
        auto handled = handle_messages(opened->content);
        if (!handled) return std::unexpected(handled.error());
      }
    }
    cursor_ += length;
    if (finished_seen_) return std::optional<std::size_t>(cursor_);
  }
  return std::optional<std::size_t>();
}

std::expected<ClientFinish, TlsError> finish_client(const tls::SuiteParams& suite, const tls::HandshakeKeys& keys,
                                                    ByteView transcript) {
  const Bytes verify = tls::finished_verify_data(suite, keys.client_traffic_secret, transcript);
  Bytes message = {kFinished, 0, 0, static_cast<std::uint8_t>(verify.size())};
  append(message, verify);
  auto cipher = suite.cipher(keys.client_key);
  if (!cipher) return std::unexpected(TlsError::crypto(cipher.error()));
  ClientFinish out;
  out.flight = {tls::kChangeCipherSpec, 0x03, 0x03, 0x00, 0x01, 0x01};
  auto sealed = tls::seal_record_into(out.flight, message, tls::kHandshake, *cipher, keys.client_iv, 0);
  if (!sealed) return std::unexpected(TlsError::crypto(sealed.error()));
  out.keys = tls::application_keys(suite, keys.handshake_secret, transcript);
  return out;
}

}  // namespace tw_proto::reality
