#pragma once
// Reads the fields of a TLS ClientHello that the node needs.

#include <string>

#include "test_node/bytes.h"

namespace test_node {

struct ClientHelloInfo {
  Bytes message;            // the handshake message, 4-byte header included
  Bytes random;             // 32 bytes
  Bytes session_id;         // 0 to 32 bytes
  std::size_t session_id_offset = 0;  // offset of the session id bytes in `message`
  std::vector<std::uint16_t> cipher_suites;
  std::string server_name;  // empty when absent
  bool offers_tls13 = false;
  std::optional<Bytes> x25519_share;  // the 32-byte X25519 key share, if offered
};

enum class HelloError { NeedMore, NotHandshake, NotClientHello, Malformed };

struct HelloParse {
  std::optional<ClientHelloInfo> hello;
  HelloError error = HelloError::Malformed;  // meaningful when `hello` is empty
};

// `data` starts at the first TLS record. The ClientHello must sit in that one record.
HelloParse parse_client_hello_record(ByteView data);
// `message` is the ClientHello handshake message, header included.
HelloParse parse_client_hello(ByteView message);

}  // namespace test_node
