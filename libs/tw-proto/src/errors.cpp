#include "tw_proto/errors.h"

#include <fmt/format.h>

namespace tw_proto {
namespace {

class IoCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tw_proto::io"; }
  std::string message(int value) const override {
    switch (static_cast<IoErrc>(value)) {
      case IoErrc::Other: return "other";
      case IoErrc::WriteZero: return "write zero";
    }
    return "unknown";
  }
};

constexpr std::string_view kTlsNames[] = {
    "Io",       "NoResponse",       "Alert",             "UnexpectedContentType",
    "Closed",   "AuthFailed",       "ParseServerHello",  "UnsupportedCipher",
    "TooLarge", "CertVerify",       "Crypto",            "HelloRetryRequest",
};

class TlsCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tw_proto::tls"; }
  std::string message(int value) const override {
    if (value < 0 || value >= static_cast<int>(std::size(kTlsNames))) return "unknown";
    return std::string(kTlsNames[value]);
  }
};

}  // namespace

const std::error_category& io_category() {
  static const IoCategory category;
  return category;
}

std::error_code make_error_code(IoErrc code) { return {static_cast<int>(code), io_category()}; }

tw::Error io_other(std::string text) { return tw::Error(std::move(text), make_error_code(IoErrc::Other)); }

tw::Error io_write_zero() { return tw::Error("write zero", make_error_code(IoErrc::WriteZero)); }

std::string CryptoError::text() const {
  switch (kind) {
    case Kind::AeadAuth: return "aead authentication failed";
    case Kind::BadKeyLength: return fmt::format("bad key length {}", key_length);
    case Kind::SealFailed: return "aead seal failed (plaintext too long)";
    case Kind::ZeroSharedSecret: return "x25519 shared secret is all zero";
  }
  return {};
}

std::string CryptoError::debug() const {
  switch (kind) {
    case Kind::AeadAuth: return "AeadAuth";
    case Kind::BadKeyLength: return fmt::format("BadKeyLength({})", key_length);
    case Kind::SealFailed: return "SealFailed";
    case Kind::ZeroSharedSecret: return "ZeroSharedSecret";
  }
  return {};
}

std::string RecordError::text() const {
  switch (kind) {
    case Kind::CiphertextTooShort: return "ciphertext too short";
    case Kind::EmptyDecrypted: return "empty decrypted data";
    case Kind::NoContentType: return "no content type found";
    case Kind::RecordAuth: return "record authentication failed";
    case Kind::SealFailed: return "record seal failed";
  }
  return {};
}

std::string RecordError::debug() const {
  switch (kind) {
    case Kind::CiphertextTooShort: return "CiphertextTooShort";
    case Kind::EmptyDecrypted: return "EmptyDecrypted";
    case Kind::NoContentType: return "NoContentType";
    case Kind::RecordAuth: return "RecordAuth";
    case Kind::SealFailed: return "SealFailed";
  }
  return {};
}

TlsError TlsError::io(tw::Error error) {
  TlsError out(Kind::Io);
  out.io_ = std::move(error);
  return out;
}

TlsError TlsError::alert(std::uint8_t level, std::uint8_t description) {
  TlsError out(Kind::Alert);
  out.a_ = level;
  out.b_ = description;
  return out;
}

TlsError TlsError::unexpected_content_type(std::uint8_t content_type) {
  TlsError out(Kind::UnexpectedContentType);
  out.a_ = content_type;
  return out;
}

TlsError TlsError::unsupported_cipher(std::uint16_t suite) {
  TlsError out(Kind::UnsupportedCipher);
  out.suite_ = suite;
  return out;
}

TlsError TlsError::crypto(std::string text) {
  TlsError out(Kind::Crypto);
  out.crypto_ = std::move(text);
  return out;
}

std::string TlsError::text() const {
  switch (kind_) {
    case Kind::Io: return fmt::format("io: {}", io_ ? io_->report() : std::string());
    case Kind::NoResponse: return "no server response";
    case Kind::Alert: return fmt::format("TLS Alert level={} desc={}", a_, b_);
    case Kind::UnexpectedContentType: return fmt::format("unexpected content type {}", a_);
    case Kind::Closed: return "connection closed during handshake";
    case Kind::AuthFailed: return "authentication failed";
    case Kind::ParseServerHello: return "failed to parse ServerHello";
    case Kind::UnsupportedCipher: return fmt::format("unsupported cipher suite {:#06x}", suite_);
    case Kind::TooLarge: return "handshake exceeded 256 KB without ServerFinished";
    case Kind::CertVerify:
      return "reality certificate verification failed (wrong public key, or not a Reality server)";
    case Kind::Crypto: return fmt::format("crypto: {}", crypto_);
    case Kind::HelloRetryRequest: return "server asked for a HelloRetryRequest";
  }
  return {};
}

std::string TlsError::debug() const {
  std::string name(kTlsNames[static_cast<int>(kind_)]);
  switch (kind_) {
    case Kind::Io: return fmt::format("Io({})", io_ ? io_->report() : std::string());
    case Kind::Alert: return fmt::format("Alert({}, {})", a_, b_);
    case Kind::UnexpectedContentType: return fmt::format("UnexpectedContentType({})", a_);
    case Kind::UnsupportedCipher: return fmt::format("UnsupportedCipher({})", suite_);
    case Kind::Crypto: return fmt::format("Crypto(\"{}\")", crypto_);
    default: return name;
  }
}

tw::Error TlsError::to_error() const { return tw::Error(text(), make_error_code(kind_)); }

const std::error_category& tls_category() {
  static const TlsCategory category;
  return category;
}

std::error_code make_error_code(TlsError::Kind kind) { return {static_cast<int>(kind), tls_category()}; }

std::string_view debug_name(ClientConfigError error) {
  switch (error) {
    case ClientConfigError::Uuid: return "Uuid";
    case ClientConfigError::PublicKey: return "PublicKey";
    case ClientConfigError::ShortId: return "ShortId";
  }
  return {};
}

}  // namespace tw_proto
