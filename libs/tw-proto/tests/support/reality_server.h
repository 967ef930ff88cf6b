#pragma once
// A scripted REALITY server for tests, built from the protocol description on the
// library's primitives: it reads a ClientHello and produces the server's flight byte by
// byte, with switches for each fault the client must catch.

#include <array>
#include <cstdint>
#include <optional>

#include "tw_proto/bytes.h"
#include "tw_proto/crypto.h"
#include "tw_proto/tls/key_schedule.h"

namespace tw_proto::testing {

struct FlightOptions {
  std::uint16_t suite = 0x1301;
  std::uint16_t key_share_group = 0x001D;
  bool change_cipher_spec = true;      // compatibility CCS after the ServerHello
  bool wrong_finished = false;         // Finished verify data with one bit changed
  bool wrong_certificate_hmac = false;  // REALITY HMAC made with another key
  bool certificate = true;             // send a Certificate at all
  bool one_record_per_message = false;
  std::size_t inner_padding = 0;       // zeros after the inner content type
  Bytes after_finished;                // application data sealed right behind Finished
  bool hello_retry_request = false;    // a HelloRetryRequest and its CCS, nothing more
};

struct ServerSide {
  Bytes server_hello_record;
  Bytes flight;  // CCS (optional) and the encrypted records
  tls::SuiteParams suite{};
  tls::HandshakeKeys keys;
  Bytes transcript;  // through the server's Finished
  std::array<std::uint8_t, 32> auth_key{};
  Bytes session_id_plaintext;  // the client's token, opened
  std::uint64_t application_records_sent = 0;  // sealed behind the Finished

  // Every byte the server sends before the client's Finished.
  Bytes all() const;
};

// Fails the test (gtest assertion) when the ClientHello is not a REALITY hello for this key.
ServerSide make_server_side(ByteView client_hello_record, const crypto::Key32& reality_private,
                            const FlightOptions& options = {});

// Checks the client's ChangeCipherSpec and Finished (`bytes` begins with them) and
// returns how many bytes they took, or nullopt when they are wrong or incomplete.
std::optional<std::size_t> check_client_finished(const ServerSide& server, ByteView bytes);

// A TLS 1.3 record as a server sends it: `content | type | padding zeros`, sealed under
// the header of an application-data record.
Bytes seal_inner(ByteView content, std::uint8_t type, const crypto::Aead& aead, const crypto::Nonce& iv,
                 std::uint64_t sequence, std::size_t padding = 0);

// Application-data traffic after the handshake, as the server sees it.
struct ServerRecords {
  crypto::Aead seal_cipher;
  crypto::Nonce seal_iv;
  std::uint64_t seal_sequence = 0;
  crypto::Aead open_cipher;
  crypto::Nonce open_iv;
  std::uint64_t open_sequence = 0;

  static ServerRecords from(const ServerSide& server);
  Bytes seal(ByteView content, std::uint8_t type = 23, std::size_t padding = 0);
  // Opens every whole record in `bytes`; returns content of type 23 joined, and the
  // content types seen.
  Bytes open_all(ByteView bytes, std::vector<std::uint8_t>* types = nullptr);
};

}  // namespace tw_proto::testing
