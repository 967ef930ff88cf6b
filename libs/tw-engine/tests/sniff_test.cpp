// Destination sniffing on real and hand-built ClientHellos and on HTTP request heads.

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tw_engine/sniff.h"

#ifdef TW_ENGINE_TESTS_WITH_PROTO
#include "tw_proto/tls/client_hello.h"
#endif

namespace tw_engine::sniff {
namespace {

using ByteVec = std::vector<std::uint8_t>;

ByteVec bytes_of(std::string_view s) { return ByteVec(s.begin(), s.end()); }

// The first `n` bytes in a buffer of exactly that size, so that the address sanitizer
// catches any read past what has arrived.
ByteVec prefix(const ByteVec& all, std::size_t n) {
  // n must be at most all.size(), or the end iterator would run past the vector. The loops below
  // go up to size() inclusive, and that last step passes the whole buffer.
  return ByteVec(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
}

// Writes the high byte first, the order TLS uses on the wire: 300 becomes 0x01 0x2C. Bits above
// the low 16 are dropped without notice, so callers keep v at 65,535 or less.
void put16(ByteVec& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

ByteVec extension(std::uint16_t type, const ByteVec& body) {
  ByteVec out;
  put16(out, type);
  // The length is taken from the body, so an extension built here is consistent. Tests that need a
  // wrong length overwrite the finished bytes.
  put16(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Nests three lengths, each counting what follows it. For "a.example" the entry is 1 + 2 + 9 = 12
// bytes, the list length says 12, and the extension body is 14. Name type 0 means a host name, and
// the tests pass 1 to get an entry of another kind.
ByteVec server_name(std::string_view name, std::uint8_t name_type = 0) {
  ByteVec entry{name_type};
  put16(entry, name.size());
  entry.insert(entry.end(), name.begin(), name.end());
  ByteVec body;
  put16(body, entry.size());
  body.insert(body.end(), entry.begin(), entry.end());
  return extension(0x0000, body);
}

// A TLS record holding a ClientHello with the given extensions.
ByteVec client_hello(const std::vector<ByteVec>& extensions, std::size_t session_id = 32) {
  ByteVec body{0x03, 0x03};
  body.insert(body.end(), 32, 0xAB);  // random
  // This length is a single byte, so session_id must not exceed 255. With the default of 32, every
  // later field starts at a fixed offset, which the length field test relies on.
  body.push_back(static_cast<std::uint8_t>(session_id));
  body.insert(body.end(), session_id, 0xCD);
  put16(body, 6);
  body.insert(body.end(), {0x13, 0x01, 0x13, 0x02, 0x13, 0x03});
  body.insert(body.end(), {0x01, 0x00});  // compression methods: null
  ByteVec ext;
  for (const ByteVec& e : extensions) ext.insert(ext.end(), e.begin(), e.end());
  put16(body, ext.size());
  body.insert(body.end(), ext.begin(), ext.end());

  // The handshake header is type 1 and a 24-bit length: the top byte goes in here, put16 adds the
  // lower two. The record header in front of it takes 5 bytes and its length has only 16 bits, so
  // the handshake must stay below 65,536 bytes.
  ByteVec hs{0x01, static_cast<std::uint8_t>(body.size() >> 16)};
  put16(hs, body.size());
  hs.insert(hs.end(), body.begin(), body.end());
  ByteVec record{0x16, 0x03, 0x01};
  put16(record, hs.size());
  record.insert(record.end(), hs.begin(), hs.end());
  return record;
}

// What libssl sends first as a client, read from a memory BIO.
ByteVec libssl_client_hello(const char* host) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl.get(), in, out);  // the SSL owns both now
  SSL_set_tlsext_host_name(ssl.get(), host);
  // The list is in wire form, each protocol after its own length byte, so the size is 1 + 2 + 1 +
  // 8 = 12. It has to be given explicitly.
  SSL_set_alpn_protos(ssl.get(), reinterpret_cast<const unsigned char*>("\x02h2\x08http/1.1"), 12);
  // The read side is empty, so the handshake writes its first flight to `out` and then stops for
  // want of the server's answer. WANT_READ tells this expected stop from a real failure.
  EXPECT_EQ(SSL_connect(ssl.get()), -1);
  EXPECT_EQ(SSL_get_error(ssl.get(), -1), SSL_ERROR_WANT_READ);
  char* data = nullptr;
  // `data` points into the BIO's own memory, which goes away with the SSL. The returned vector is
  // a copy made before the smart pointers release it.
  long n = BIO_get_mem_data(out, &data);
  return ByteVec(data, data + n);
}

// Offset just past the first occurrence of `name` in `hello`.
std::size_t name_end(const ByteVec& hello, std::string_view name) {
  // The comparison is byte for byte, so `name` must be spelled as it was sent and not in the
  // lower-case form that sniffing returns.
  auto it = std::search(hello.begin(), hello.end(), name.begin(), name.end());
  EXPECT_NE(it, hello.end());
  return static_cast<std::size_t>(it - hello.begin()) + name.size();
}

// Every split of a ClientHello into what arrived first and the rest: the name is found
// once its bytes are in, sniffing waits until then and until the record is complete.
void expect_split_everywhere(const ByteVec& hello, std::string_view sent, const std::string& want) {
  const std::size_t ready = name_end(hello, sent);
  // Bytes 3 and 4 hold the record length, which leaves out the 5-byte header: 0x02 0x00 gives 512
  // + 5 = 517. The assertion below requires `hello` to be one whole record with nothing after it.
  const std::size_t record = 5 + (std::size_t{hello[3]} << 8 | hello[4]);
  ASSERT_EQ(record, hello.size());
  for (std::size_t cut = 0; cut <= hello.size(); ++cut) {
    ByteVec first = prefix(hello, cut);
    std::optional<std::string> got = tls_sni(first);
    // The name can be read before the rest of the record is in. Between `ready` and `record`,
    // needs_more is therefore still true while sniff_done is true as well, because the name ends
    // the wait.
    if (cut >= ready) {
      ASSERT_EQ(got, want) << "cut " << cut;
    } else {
      ASSERT_EQ(got, std::nullopt) << "cut " << cut;
    }
    ASSERT_EQ(sniff_host(first), got) << "cut " << cut;
    ASSERT_EQ(needs_more(first), cut < record) << "cut " << cut;
    ASSERT_EQ(sniff_done(first), cut >= ready) << "cut " << cut;
  }
}

TEST(SniffTls, LibsslClientHelloSplitAtEveryOffset) {
  ByteVec hello = libssl_client_hello("www.example.com");
  ASSERT_GT(hello.size(), 100u);
  expect_split_everywhere(hello, "www.example.com", "www.example.com");
}

#ifdef TW_ENGINE_TESTS_WITH_PROTO
// The ClientHellos our own client sends, in each browser profile.
TEST(SniffTls, OwnProfilesSplitAtEveryOffset) {
  using tw_proto::tls::Fingerprint;
  for (Fingerprint profile : {Fingerprint::Chrome120, Fingerprint::Firefox120, Fingerprint::Safari16,
                              Fingerprint::Ios14, Fingerprint::Edge106}) {
    // The assertions fail inside the shared helper, so the trace is what tells which profile was
    // being tested.
    SCOPED_TRACE(static_cast<int>(profile.value));
    tw_proto::tls::ClientRandom random;
    // Each profile gets a different but repeatable random, its bytes stepping by 7 from the
    // profile's value.
    for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<std::uint8_t>(i * 7 + profile);
    ByteVec session_id(32, 0x5A), key(32, 0x42);
    ByteVec hello = tw_proto::tls::wrap_handshake_record(
        tw_proto::tls::build_client_hello(profile, random, tw_proto::tls::HelloSeed{random}, session_id,
                                          "Node.Example.NET", key));
    expect_split_everywhere(hello, "Node.Example.NET", "node.example.net");
  }
}
#endif

TEST(SniffTls, UpperCaseSniComesBackLowerCase) {
  // The helper takes both spellings: the sent one to find where the name ends in the bytes, the
  // lower-case one to compare with the result.
  ByteVec hello = libssl_client_hello("Mixed.Case-Host.EXAMPLE");
  expect_split_everywhere(hello, "Mixed.Case-Host.EXAMPLE", "mixed.case-host.example");
}

TEST(SniffTls, ForeignBytesReadAsQuestionMarks) {
  // The accented letter is two bytes in UTF-8 and each byte turns into its own question mark,
  // hence two of them. The ASCII letters around it are still lower-cased.
  std::string name = "caf\xC3\xA9.Example";
  ByteVec hello = client_hello({server_name(name)});
  EXPECT_EQ(tls_sni(hello), "caf??.example");
}

TEST(SniffTls, FirstChunkOfFortyBytes) {
  ByteVec hello = libssl_client_hello("www.example.com");
  // The random fills bytes 11 to 42, so a cut at 40 ends inside it, before any length field of the
  // body has arrived.
  ByteVec first = prefix(hello, 40);
  EXPECT_EQ(tls_sni(first), std::nullopt);
  EXPECT_TRUE(needs_more(first));
  EXPECT_FALSE(sniff_done(first));
}

TEST(SniffTls, OnlyTheFirstServerNameEntryCounts) {
  ByteVec later_name = server_name("later.example");
  // Name type 1, or a name of length 0, gives none even when a later extension has a name.
  for (const ByteVec& bad : {server_name("a.example", 1), server_name("")}) {
    ByteVec hello = client_hello({extension(0x000a, {0x00, 0x02, 0x00, 0x1d}), bad, later_name});
    // The record is complete, so there is nothing left to wait for: sniffing is done without a
    // name.
    EXPECT_EQ(tls_sni(hello), std::nullopt);
    EXPECT_FALSE(needs_more(hello));
    EXPECT_TRUE(sniff_done(hello));
  }
  // Extensions before the server name are skipped by their lengths.
  ByteVec hello = client_hello({extension(0x0015, ByteVec(300, 0)), extension(0xfafa, {}), later_name});
  EXPECT_EQ(tls_sni(hello), "later.example");
  // An empty session id moves every later field forward by 32 bytes, so the name is found only if
  // that length is really read.
  EXPECT_EQ(tls_sni(client_hello({later_name}, 0)), "later.example");
}

TEST(SniffTls, NotAClientHello) {
  ByteVec hello = client_hello({server_name("a.example")});
  ByteVec server_hello = hello;
  // Byte 5 is the handshake type, the first byte after the record header, and 2 marks a
  // ServerHello. Byte 0, changed further down, is the record type.
  server_hello[5] = 0x02;
  EXPECT_EQ(tls_sni(server_hello), std::nullopt);
  ByteVec alert = hello;
  alert[0] = 0x15;
  EXPECT_EQ(tls_sni(alert), std::nullopt);
  EXPECT_FALSE(needs_more(alert));
  EXPECT_EQ(tls_sni(ByteVec{}), std::nullopt);
}

TEST(SniffTls, LengthFieldsPointingPastTheDataAreBounded) {
  ByteVec hello = client_hello({server_name("a.example")});
  // The session id length sits after 5 bytes of record header, 4 of handshake header, 2 of version
  // and 32 of random: 43. The cipher suite length follows the 32-byte id at 76. The offsets below
  // add field sizes in the same way, up to 95 for the name length. They hold only for
  // client_hello's default layout.
  const std::size_t sid = 43, cs = 44 + 32;
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
  } cases[] = {
      {"session id", sid, 0xFF},
      {"cipher suites", cs, 0xFF},
      {"compression", cs + 2 + 6, 0xFF},
      {"extensions", cs + 2 + 6 + 2, 0xFF},
      {"extension length", cs + 2 + 6 + 2 + 2 + 2, 0xFF},
      {"name length", cs + 2 + 6 + 2 + 2 + 2 + 2 + 2 + 1, 0xFF},
  };
  for (const Case& c : cases) {
    ByteVec broken = hello;
    // In a two-byte field this is the high byte, so the claimed length becomes at least 65,280.
    // The one-byte fields claim 255.
    broken[c.at] = c.value;
    for (std::size_t cut = 0; cut <= broken.size(); ++cut) {
      std::optional<std::string> got = tls_sni(prefix(broken, cut));
      // Either outcome is accepted, since some damage leaves the name readable. What must not come
      // back is a different name, such as one stretched by the false length.
      if (got) {
        EXPECT_EQ(*got, "a.example") << c.what;
      }
    }
  }
}

// Damaged ClientHellos and request heads, each in a buffer of exactly its size: whatever
// the length fields claim, nothing is read past the bytes that arrived.
TEST(SniffTls, DamagedInputStaysWithinItsBytes) {
  // The fixed seed keeps the draws repeatable, although the libssl hello itself holds fresh random
  // bytes on each run.
  std::mt19937 rng(5);
  const ByteVec seeds[] = {libssl_client_hello("www.example.com"),
                           bytes_of("GET / HTTP/1.1\r\nHost: a.example\r\n\r\n")};
  for (const ByteVec& seed : seeds) {
    for (int round = 0; round < 3000; ++round) {
      ByteVec b = seed;
      std::uniform_int_distribution<std::size_t> at(0, b.size() - 1);
      // Writes one to four random bytes, and two of them may hit the same place.
      for (int k = 0; k < 1 + round % 4; ++k) b[at(rng)] = static_cast<std::uint8_t>(rng());
      ByteVec cut = prefix(b, std::uniform_int_distribution<std::size_t>(0, b.size())(rng));
      std::optional<std::string> name = sniff_host(cut);
      if (name) {
        EXPECT_FALSE(name->empty());
        EXPECT_EQ(name->find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
      }
      // This is the full rule for stopping: a name was found, more than kMaxSniffBytes arrived, or
      // no further bytes are wanted. It must hold for damaged input too, or a flow could wait for
      // nothing.
      EXPECT_EQ(sniff_done(cut), name.has_value() || cut.size() > kMaxSniffBytes || !needs_more(cut));
    }
  }
}

// A flow reads chunk by chunk until sniffing is done: a name that lies beyond the first
// 4,095 bytes is never waited for.
TEST(SniffTls, NeverWaitsPast4095Bytes) {
  ByteVec hello = client_hello({extension(0x0015, ByteVec(5000, 0)), server_name("far.example")});
  ASSERT_GT(hello.size(), 5000u);
  std::size_t have = 0;
  while (!sniff_done(prefix(hello, have))) ++have;
  // The buffer grows one byte at a time, so the loop stops at the first size over the limit,
  // 4,096. needs_more is still true there, which shows that the size limit alone ended the wait.
  EXPECT_EQ(have, kMaxSniffBytes + 1);
  EXPECT_EQ(sniff_host(prefix(hello, have)), std::nullopt);
  EXPECT_TRUE(needs_more(prefix(hello, have)));
  // The whole record would have given the name.
  EXPECT_EQ(tls_sni(hello), "far.example");
}

// The last two rows differ by one byte: "GET /", a line end, "Host:j" and a line end make 5 + 2 +
// 6 + 2 = 15 bytes, too few to be searched. In the Latin-1 row, 0xC9 is lower-cased to 0xE9 and
// both come back as the UTF-8 pair C3 A9, whereas a TLS name would get question marks.
TEST(SniffHttp, HostHeaderCases) {
  struct Case {
    const char* what;
    std::string request;
    std::optional<std::string> host;
  } cases[] = {
      {"port removed, lower-cased", "GET / HTTP/1.1\r\nHost: Example.COM:8080\r\n\r\n", "example.com"},
      {"header name in any case", "POST /x HTTP/1.1\r\nHOST:\ta.example \r\n\r\n", "a.example"},
      {"later header", "GET / HTTP/1.1\r\nAccept: */*\r\nhost: b.example\r\n\r\n", "b.example"},
      {"space before colon", "GET / HTTP/1.1\r\nHost : c.example\r\n\r\n", std::nullopt},
      {"no host header", "GET http://d.example/ HTTP/1.1\r\nAccept: */*\r\n\r\n", std::nullopt},
      {"request line is not a header", "GET /host:e.example HTTP/1.1\r\n\r\n", std::nullopt},
      {"empty value", "GET / HTTP/1.1\r\nHost:   \r\n\r\n", std::nullopt},
      {"only a port", "GET / HTTP/1.1\r\nHost: :80\r\n\r\n", std::nullopt},
      {"no line end yet", "GET / HTTP/1.1\r\nHost: f.example", std::nullopt},
      {"lower-case method", "get / HTTP/1.1\r\nHost: g.example\r\n\r\n", std::nullopt},
      {"Latin-1 byte", "GET / HTTP/1.1\r\nHost: \xC9t\xE9.example\r\n\r\n", "\xC3\xA9t\xC3\xA9.example"},
      {"CONNECT", "CONNECT h.example:443 HTTP/1.1\r\nHost: h.example:443\r\n\r\n", "h.example"},
      {"OPTIONS", "OPTIONS * HTTP/1.1\r\nHost: i.example\r\n\r\n", "i.example"},
      {"shorter than 16 bytes", "GET /\r\nHost:j\r\n", std::nullopt},
      {"16 bytes", "GET /\r\nHost:jj\r\n", "jj"},
  };
  for (const Case& c : cases) {
    ByteVec b = bytes_of(c.request);
    EXPECT_EQ(http_host(b), c.host) << c.what;
    EXPECT_EQ(sniff_host(b), c.host) << c.what;
  }
}

TEST(SniffHttp, HostHeaderMustStartWithinTheFirst2048Bytes) {
  auto request = [](std::size_t filler) {
    return bytes_of("GET / HTTP/1.1\r\nX-Pad: " + std::string(filler, 'p') + "\r\nHost: k.example\r\n\r\n");
  };
  // "\r\nHost: k.example\r\n" ends at byte 2048 exactly, then one byte later.
  const std::size_t head = std::string("GET / HTTP/1.1\r\nX-Pad: ").size();
  // The start takes 23 bytes and the host line with both line ends 19, so the filler is 2048 - 23
  // - 19 = 2006. One more byte pushes the final line feed to byte 2049, and the name is no longer
  // found.
  const std::size_t fits = 2048 - head - std::string("\r\nHost: k.example\r\n").size();
  EXPECT_EQ(http_host(request(fits)), "k.example");
  EXPECT_EQ(http_host(request(fits + 1)), std::nullopt);
  EXPECT_EQ(http_host(request(3000)), std::nullopt);
}

// GET, POST and DELETE on their own are not enough, but OPTIONS and CONNECT count with their seven
// letters alone. The 0xC7 row is a G with its top bit set, and its literal is split so that the E
// is not read as a hex digit.
TEST(SniffHttp, MethodRecognition) {
  struct Case {
    const char* bytes;
    bool http;
  } cases[] = {
      {"GET /", true},     {"PUT /", true},       {"POST /", true},       {"HEAD /", true},
      {"PATCH /", true},   {"DELETE /", true},    {"TRACE /", true},      {"OPTIONS", true},
      {"CONNECTx", true},  {"GET", false},        {"GE", false},          {"POST", false},
      {"DELETE", false},   {"get /", false},      {"GETS /", false},      {"BREW /", false},
      {"\xC7" "ET /", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_http_request(bytes_of(c.bytes)), c.http) << c.bytes;
}

TEST(SniffHttp, WhenToStopWaiting) {
  // Two bytes "GE" are not HTTP yet, and nothing is awaited.
  EXPECT_FALSE(needs_more(bytes_of("GE")));
  EXPECT_TRUE(sniff_done(bytes_of("GE")));
  // An empty buffer rules nothing out, so it waits, unlike the two bytes above.
  EXPECT_TRUE(needs_more(ByteVec{}));
  EXPECT_FALSE(sniff_done(ByteVec{}));
  EXPECT_TRUE(sniff_done(bytes_of("SSH-2.0-OpenSSH_9.2\r\n")));

  ByteVec partial = bytes_of("GET / HTTP/1.1\r\nAccept: */*\r\n");
  EXPECT_TRUE(needs_more(partial));
  EXPECT_FALSE(sniff_done(partial));
  ByteVec whole = bytes_of("GET / HTTP/1.1\r\nAccept: */*\r\n\r\n");
  EXPECT_FALSE(needs_more(whole));
  EXPECT_TRUE(sniff_done(whole));

  // A request head without its blank line: still waiting after 4,096 bytes, but done
  // because more than 4,095 arrived.
  ByteVec endless = bytes_of("GET / HTTP/1.1\r\nX-Pad: " + std::string(5000, 'p'));
  EXPECT_TRUE(needs_more(prefix(endless, 4095)));
  EXPECT_FALSE(sniff_done(prefix(endless, 4095)));
  EXPECT_TRUE(needs_more(prefix(endless, 4096)));
  EXPECT_TRUE(sniff_done(prefix(endless, 4096)));
  EXPECT_TRUE(needs_more(endless));
  // The blank line after byte 4,096 is not looked for.
  ByteVec late = bytes_of("GET / HTTP/1.1\r\nX-Pad: " + std::string(4100, 'p') + "\r\n\r\n");
  EXPECT_TRUE(needs_more(late));
}

TEST(SniffHttp, RequestSplitAtEveryOffset) {
  ByteVec request = bytes_of("GET /index.html HTTP/1.1\r\nUser-Agent: t\r\nHost: WWW.Example.org:81\r\n\r\n");
  const std::size_t ready = name_end(request, "WWW.Example.org:81") + 2;  // the value's line end
  for (std::size_t cut = 0; cut <= request.size(); ++cut) {
    ByteVec first = prefix(request, cut);
    std::optional<std::string> want;
    if (cut >= ready) want = "www.example.org";
    ASSERT_EQ(sniff_host(first), want) << cut;
    // Cuts of 1 to 3 bytes ("G", "GE", "GET") are not recognised as HTTP and end sniffing without
    // a name. From "GET " on, it waits for the host line.
    ASSERT_EQ(sniff_done(first), cut >= ready || (cut > 0 && cut < 4)) << cut;
  }
}

}  // namespace
}  // namespace tw_engine::sniff
