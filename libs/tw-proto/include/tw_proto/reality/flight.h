#pragma once
// The server's encrypted flight and the client's answer, as pure steps on the bytes
// received: the handshake's I/O loop feeds them and does nothing else.

#include <array>
#include <expected>
#include <optional>

#include "tw_proto/bytes.h"
#include "tw_proto/crypto.h"
#include "tw_proto/errors.h"
#include "tw_proto/tls/key_schedule.h"

namespace tw_proto::reality {

class ServerFlight {
 public:
  // `transcript` holds the ClientHello and the ServerHello; keying the server cipher
  // may fail with Crypto.
  static std::expected<ServerFlight, TlsError> create(const tls::SuiteParams& suite, tls::HandshakeKeys keys,
                                                      const std::array<std::uint8_t, 32>& auth_key, Bytes transcript);

  // Handles the whole records from the cursor on. Returns the offset just past the
  // record that carried the server's Finished once it has been handled, nullopt while
  // more bytes are needed. Records that cannot be opened are skipped. The first
  // Certificate must pass the REALITY check, and the server's Finished must carry the
  // verify data of the transcript so far; otherwise CertVerify.
  std::expected<std::optional<std::size_t>, TlsError> advance(ByteView buffer);

  const Bytes& transcript() const { return transcript_; }
  const tls::HandshakeKeys& keys() const { return keys_; }
  const tls::SuiteParams& suite() const { return suite_; }

 private:
  ServerFlight(const tls::SuiteParams& suite, tls::HandshakeKeys keys, const std::array<std::uint8_t, 32>& auth_key,
               Bytes transcript, crypto::Aead cipher);
  std::expected<void, TlsError> handle_messages(ByteView plaintext);

  tls::SuiteParams suite_;
  tls::HandshakeKeys keys_;
  std::array<std::uint8_t, 32> auth_key_;
  Bytes transcript_;
  crypto::Aead cipher_;
  std::uint64_t sequence_ = 0;
  std::size_t cursor_ = 0;
  bool certificate_verified_ = false;
  bool finished_seen_ = false;
};

struct ClientFinish {
  Bytes flight;  // ChangeCipherSpec record, then the sealed Finished record
  tls::ApplicationKeys keys;
};

// `transcript` runs through the server's Finished.
std::expected<ClientFinish, TlsError> finish_client(const tls::SuiteParams& suite, const tls::HandshakeKeys& keys,
                                                    ByteView transcript);

}  // namespace tw_proto::reality
