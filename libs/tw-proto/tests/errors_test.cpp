/*
 * Pins the wording of the library's errors and their conversion to the general tw::Error. TLS
 * errors are checked in two forms, a message and a debug form, and must keep both message and kind
 * when converted. Crypto and record errors keep their message but share one general kind, and they
 * can also be wrapped in a TLS error. Changing a message therefore means changing the tables here
 * too.
 */
#include <gtest/gtest.h>

#include "tw_proto/errors.h"

namespace tw_proto {
namespace {

TEST(TlsError, TextsAndDebugForms) {
  // text is the message that the converted error also displays; debug names the variant with its
  // values. The two print numbers differently: cipher suite 0x1303 is four hex digits in the
  // message and decimal 4867 in the debug form, and 0x00ff keeps its leading zeros. Wrapped crypto
  // and record errors appear in quotes in the debug form, while an io error does not.
  struct Case {
    TlsError error;
    const char* text;
    const char* debug;
  };
  const Case cases[] = {
      {TlsError::io(tw::Error("Connection reset by peer")), "io: Connection reset by peer",
       "Io(Connection reset by peer)"},
      {TlsError::no_response(), "no server response", "NoResponse"},
      {TlsError::alert(2, 40), "TLS Alert level=2 desc=40", "Alert(2, 40)"},
      {TlsError::unexpected_content_type(23), "unexpected content type 23", "UnexpectedContentType(23)"},
      {TlsError::closed(), "connection closed during handshake", "Closed"},
      {TlsError::auth_failed(), "authentication failed", "AuthFailed"},
      {TlsError::parse_server_hello(), "failed to parse ServerHello", "ParseServerHello"},
      {TlsError::unsupported_cipher(0x1303), "unsupported cipher suite 0x1303", "UnsupportedCipher(4867)"},
      {TlsError::unsupported_cipher(0x00ff), "unsupported cipher suite 0x00ff", "UnsupportedCipher(255)"},
      {TlsError::too_large(), "handshake exceeded 256 KB without ServerFinished", "TooLarge"},
      {TlsError::cert_verify(),
       "reality certificate verification failed (wrong public key, or not a Reality server)", "CertVerify"},
      {TlsError::crypto(CryptoError::bad_key_length(24)), "crypto: bad key length 24",
       "Crypto(\"bad key length 24\")"},
      {TlsError::crypto(RecordError{RecordError::Kind::SealFailed}), "crypto: record seal failed",
       "Crypto(\"record seal failed\")"},
      {TlsError::hello_retry_request(), "server asked for a HelloRetryRequest", "HelloRetryRequest"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.debug(), c.debug);
    const tw::Error as_error = c.error.to_error();
    EXPECT_EQ(as_error.display(), c.text);
    // The kind must survive as an error code, so callers can test it without reading the message.
    EXPECT_EQ(as_error.kind(), make_error_code(c.error.kind()));
  }
}

TEST(CryptoAndRecordErrors, TextsBecomeIoErrorsOfKindOther) {
  const std::pair<CryptoError, const char*> crypto[] = {
      {CryptoError::aead_auth(), "aead authentication failed"},
      {CryptoError::bad_key_length(24), "bad key length 24"},
      {CryptoError::seal_failed(), "aead seal failed (plaintext too long)"},
  };
  for (const auto& [error, text] : crypto) {
    EXPECT_EQ(error.text(), text);
    const tw::Error io = error.to_io_error();
    EXPECT_EQ(io.display(), text);
    // These errors all become Other, so after conversion only the message tells them apart.
    EXPECT_EQ(io.kind(), make_error_code(IoErrc::Other));
  }
  const std::pair<RecordError::Kind, const char*> record[] = {
      {RecordError::Kind::CiphertextTooShort, "ciphertext too short"},
      {RecordError::Kind::EmptyDecrypted, "empty decrypted data"},
      {RecordError::Kind::NoContentType, "no content type found"},
      {RecordError::Kind::RecordAuth, "record authentication failed"},
      {RecordError::Kind::SealFailed, "record seal failed"},
  };
  // The record table holds bare kinds, and the error is built from the kind alone for both checks.
  for (const auto& [kind, text] : record) {
    EXPECT_EQ(RecordError{kind}.text(), text);
    EXPECT_EQ(RecordError{kind}.to_io_error().kind(), make_error_code(IoErrc::Other));
  }
}

// Unlike the other error types here, this one is a plain enum, so its text comes from a free
// function.
TEST(ClientConfigError, TextIsTheVariantName) {
  EXPECT_EQ(debug_name(ClientConfigError::Uuid), "Uuid");
  EXPECT_EQ(debug_name(ClientConfigError::PublicKey), "PublicKey");
  EXPECT_EQ(debug_name(ClientConfigError::ShortId), "ShortId");
}

}  // namespace
}  // namespace tw_proto
