#pragma once
// The proxy client's error kinds. Each variant has one fixed text; the texts reach the
// log and the callers' error contexts. After the handshake every failure is an I/O
// error, so CryptoError and RecordError also turn into I/O errors of kind "other".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tw/error.h"

namespace tw_proto {

// Kinds of the I/O errors this library raises itself (socket errors keep their own).
enum class IoErrc { Other = 1, WriteZero = 2 };
const std::error_category& io_category();
std::error_code make_error_code(IoErrc code);
// An I/O error of kind "other" with `text` as its message.
tw::Error io_other(std::string text);
// The I/O error of a write that accepted no bytes.
tw::Error io_write_zero();

struct CryptoError {
  // ZeroSharedSecret: an X25519 result of all zeros (low-order peer key) is refused.
  enum class Kind { AeadAuth, BadKeyLength, SealFailed, ZeroSharedSecret };
  Kind kind;
  std::size_t key_length = 0;  // BadKeyLength only

  static CryptoError aead_auth() { return {Kind::AeadAuth}; }
  static CryptoError bad_key_length(std::size_t length) { return {Kind::BadKeyLength, length}; }
  static CryptoError seal_failed() { return {Kind::SealFailed}; }
  static CryptoError zero_shared_secret() { return {Kind::ZeroSharedSecret}; }

  std::string text() const;
  std::string debug() const;
  tw::Error to_io_error() const { return io_other(text()); }
  bool operator==(const CryptoError&) const = default;
};

struct RecordError {
  enum class Kind { CiphertextTooShort, EmptyDecrypted, NoContentType, RecordAuth, SealFailed };
  Kind kind;

  std::string text() const;
  std::string debug() const;
  tw::Error to_io_error() const { return io_other(text()); }
  bool operator==(const RecordError&) const = default;
};

class TlsError {
 public:
  enum class Kind {
    Io,
    NoResponse,
    Alert,
    UnexpectedContentType,
    Closed,
    AuthFailed,
    ParseServerHello,
    UnsupportedCipher,
    TooLarge,
    CertVerify,
    Crypto,
    // The server answered with a HelloRetryRequest; this client offers no second hello.
    HelloRetryRequest,
  };

  static TlsError io(tw::Error error);
  static TlsError no_response() { return TlsError(Kind::NoResponse); }
  static TlsError alert(std::uint8_t level, std::uint8_t description);
  static TlsError unexpected_content_type(std::uint8_t content_type);
  static TlsError closed() { return TlsError(Kind::Closed); }
  static TlsError auth_failed() { return TlsError(Kind::AuthFailed); }
  static TlsError parse_server_hello() { return TlsError(Kind::ParseServerHello); }
  static TlsError unsupported_cipher(std::uint16_t suite);
  static TlsError too_large() { return TlsError(Kind::TooLarge); }
  static TlsError cert_verify() { return TlsError(Kind::CertVerify); }
  // Crypto carries only the text of the underlying error, never the value.
  static TlsError crypto(std::string text);
  static TlsError crypto(const CryptoError& error) { return crypto(error.text()); }
  static TlsError crypto(const RecordError& error) { return crypto(error.text()); }
  static TlsError hello_retry_request() { return TlsError(Kind::HelloRetryRequest); }

  Kind kind() const { return kind_; }
  const std::optional<tw::Error>& io_error() const { return io_; }
  std::uint8_t alert_level() const { return a_; }
  std::uint8_t alert_description() const { return b_; }
  std::uint8_t content_type() const { return a_; }
  std::uint16_t suite() const { return suite_; }
  const std::string& crypto_text() const { return crypto_; }

  // The fixed text of the variant with its payloads.
  std::string text() const;
  // The variant name with its payloads: Alert(2, 40).
  std::string debug() const;
  // As a tw::Error whose root is text() and whose kind names the variant.
  tw::Error to_error() const;

 private:
  explicit TlsError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::optional<tw::Error> io_;
  std::uint8_t a_ = 0, b_ = 0;
  std::uint16_t suite_ = 0;
  std::string crypto_;
};

const std::error_category& tls_category();
std::error_code make_error_code(TlsError::Kind kind);

enum class ClientConfigError { Uuid, PublicKey, ShortId };
// The only text form: the variant name ("Uuid", "PublicKey", "ShortId").
std::string_view debug_name(ClientConfigError error);

}  // namespace tw_proto

template <>
struct std::is_error_code_enum<tw_proto::IoErrc> : std::true_type {};
