#include <gtest/gtest.h>

#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "support/loopback.h"
#include "support/reality_server.h"
#include "support/rfc8448.h"
#include "support/test_support.h"
#include "tw_proto/reality/flight.h"
#include "tw_proto/tls/key_schedule.h"
#include "tw_proto/tls/record.h"
#include "tw_proto/tls/stream.h"

namespace tw_proto::tls {
namespace {

using testing::hex;
using testing::unhex;
namespace rfc = testing::rfc8448;

crypto::Nonce nonce_of(const char* hex_text) {
  const Bytes b = unhex(hex_text);
  crypto::Nonce n{};
  std::copy(b.begin(), b.end(), n.begin());
  return n;
}

const SuiteParams kSha256 = *SuiteParams::of(0x1301);

Bytes rfc_transcript_through_server_hello() {
  Bytes t = unhex(rfc::kClientHello);
  append(t, ByteView(unhex(rfc::kServerHelloRecord)).subspan(5));
  return t;
}

TEST(Rfc8448, ServerFlightRecordOpensByteExact) {
  const Bytes record = unhex(rfc::kServerFlightRecord);
  const auto aead = *crypto::Aead::create(unhex(rfc::kServerHsKey));
  auto opened = open_record(ByteView(record).subspan(5), aead, nonce_of(rfc::kServerHsIv), 0, ByteView(record).first(5));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->content_type, kHandshake);
  EXPECT_EQ(hex(opened->content), rfc::kServerFlightPlain);
  // The next sequence number does not open it.
  EXPECT_EQ(open_record(ByteView(record).subspan(5), aead, nonce_of(rfc::kServerHsIv), 1, ByteView(record).first(5))
                .error(),
            RecordError{RecordError::Kind::RecordAuth});
}

TEST(Rfc8448, ClientApplicationRecordSealsByteExact) {
  const auto aead = *crypto::Aead::create(unhex(rfc::kClientApKey));
  auto record = seal_record(unhex(rfc::kClientData), kApplicationData, aead, nonce_of(rfc::kClientApIv), 0);
  ASSERT_TRUE(record);
  EXPECT_EQ(hex(*record), rfc::kClientDataRecord);
  RecordWriter writer(*crypto::Aead::create(unhex(rfc::kClientApKey)), nonce_of(rfc::kClientApIv));
  EXPECT_EQ(hex(*writer.seal_application_data(unhex(rfc::kClientData))), rfc::kClientDataRecord);
}

TEST(Rfc8448, KeyScheduleAndClientFinished) {
  const Bytes shared = unhex(rfc::kSharedSecret);
  Bytes transcript = rfc_transcript_through_server_hello();
  const HandshakeKeys keys = handshake_keys(kSha256, shared, transcript);
  EXPECT_EQ(hex(keys.client_traffic_secret), rfc::kClientHsTraffic);
  EXPECT_EQ(hex(keys.server_traffic_secret), rfc::kServerHsTraffic);
  EXPECT_EQ(hex(keys.client_key), rfc::kClientHsKey);
  EXPECT_EQ(hex(keys.server_key), rfc::kServerHsKey);
  EXPECT_EQ(hex(keys.client_iv), rfc::kClientHsIv);
  EXPECT_EQ(hex(keys.server_iv), rfc::kServerHsIv);
  EXPECT_EQ(hex(derive_master_secret(kSha256, keys.handshake_secret)), rfc::kMasterSecret);

  // The server's Finished in the flight is the verify data over everything before it.
  const Bytes plain = unhex(rfc::kServerFlightPlain);
  const std::size_t finished_at = plain.size() - 36;
  ASSERT_EQ(plain[finished_at], 20);
  Bytes before_finished = transcript;
  append(before_finished, ByteView(plain).first(finished_at));
  EXPECT_EQ(hex(finished_verify_data(kSha256, keys.server_traffic_secret, before_finished)),
            hex(ByteView(plain).subspan(finished_at + 4)));

  append(transcript, plain);
  const ApplicationKeys app = application_keys(kSha256, keys.handshake_secret, transcript);
  EXPECT_EQ(hex(app.client_key), rfc::kClientApKey);
  EXPECT_EQ(hex(app.server_key), rfc::kServerApKey);
  EXPECT_EQ(hex(app.client_iv), rfc::kClientApIv);
  EXPECT_EQ(hex(app.server_iv), rfc::kServerApIv);

  auto finish = reality::finish_client(kSha256, keys, transcript);
  ASSERT_TRUE(finish);
  EXPECT_EQ(hex(finish->flight), std::string("140303000101") + rfc::kClientFinishedRecord);
  EXPECT_EQ(hex(finish->keys.client_key), rfc::kClientApKey);
}

TEST(Rfc8448, FlightWithoutRealityCertificateFailsCertVerify) {
  const Bytes shared = unhex(rfc::kSharedSecret);
  const Bytes transcript = rfc_transcript_through_server_hello();
  auto flight = reality::ServerFlight::create(kSha256, handshake_keys(kSha256, shared, transcript), {}, transcript);
  ASSERT_TRUE(flight);
  Bytes buffer = unhex(rfc::kServerHelloRecord);
  append(buffer, unhex(rfc::kServerFlightRecord));
  auto step = flight->advance(buffer);
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error().kind(), TlsError::Kind::CertVerify);
}



}  // namespace
}  // namespace tw_proto::tls

namespace tw_proto::tls {
namespace {

crypto::Aead key16() { return *crypto::Aead::create(Bytes(16, 0x24)); }
const crypto::Nonce kIv{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};

// A record as a server would send it: `content | type | padding`, sealed.
Bytes server_record(ByteView content, std::uint8_t type, std::uint64_t sequence, std::size_t padding = 0) {
  return testing::seal_inner(content, type, key16(), kIv, sequence, padding);
}

std::expected<OpenedRecord, RecordError> open_whole(ByteView record, std::uint64_t sequence = 0) {
  return open_record(record.subspan(5), key16(), kIv, sequence, record.first(5));
}

TEST(OpenRecord, Cases) {
  const Bytes hello = {'h', 'i'};
  auto padded = open_whole(server_record(hello, 23, 0, 100));
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->content, hello);
  EXPECT_EQ(padded->content_type, 23);

  // Content whose own last byte is zero keeps it: only zeros after the type are padding.
  const Bytes trailing_zero = {'a', 0};
  EXPECT_EQ(open_whole(server_record(trailing_zero, 23, 0, 3))->content, trailing_zero);

  struct Case {
    const char* name;
    Bytes record;
    RecordError::Kind error;
  };
  Bytes zeros_only = {23, 3, 3};
  put_u16(zeros_only, 8 + 16);
  append(zeros_only, *key16().seal(crypto::record_nonce(kIv, 0), zeros_only, Bytes(8, 0)));
  Bytes empty_plain = {23, 3, 3};
  put_u16(empty_plain, 16);
  append(empty_plain, *key16().seal(crypto::record_nonce(kIv, 0), empty_plain, Bytes{}));
  Bytes tampered = server_record(hello, 23, 0);
  tampered[6] ^= 1;
  const Case cases[] = {
      {"only zeros", zeros_only, RecordError::Kind::NoContentType},
      {"empty plaintext", empty_plain, RecordError::Kind::EmptyDecrypted},
      {"shorter than a tag", Bytes{23, 3, 3, 0, 15, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       RecordError::Kind::CiphertextTooShort},
      {"tampered", tampered, RecordError::Kind::RecordAuth},
  };
  for (const auto& c : cases) {
    auto opened = open_whole(c.record);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error().kind, c.error) << c.name;
  }
  EXPECT_EQ(RecordError{RecordError::Kind::NoContentType}.text(), "no content type found");
}

TEST(RecordWriter, SplitsAt16384Bytes) {
  for (std::size_t size : {16384u, 16385u, 3u * 16384u + 7u}) {
    SCOPED_TRACE(size);
    RecordWriter writer(key16(), kIv);
    const Bytes content(size, 0x61);
    const Bytes out = *writer.seal_application_data(content);
    const std::size_t records = (size + 16383) / 16384;
    EXPECT_EQ(writer.sequence(), records);
    EXPECT_EQ(out.size(), size + 22 * records);
    std::size_t at = 0;
    for (std::size_t i = 0; i < records; ++i) {
      const std::size_t piece = std::min<std::size_t>(16384, size - i * 16384);
      ASSERT_EQ(get_u16(out, at + 3), piece + 17) << i;
      EXPECT_EQ(hex(ByteView(out).subspan(at, 3)), "170303");
      auto opened = open_whole(ByteView(out).subspan(at, 5 + piece + 17), i);  // consecutive sequence numbers
      ASSERT_TRUE(opened) << i;
      EXPECT_EQ(opened->content.size(), piece);
      EXPECT_EQ(opened->content_type, 23);
      at += 5 + piece + 17;
    }
    EXPECT_EQ(at, out.size());
  }
  RecordWriter one(key16(), kIv);
  EXPECT_EQ(get_u16(*one.seal_application_data(Bytes(16384, 1)), 3), 16401u);
}

TEST(RecordWriter, CloseNotify) {
  RecordWriter writer(key16(), kIv);
  (void)writer.seal_application_data(Bytes{1});
  const Bytes alert = *writer.seal_close_notify();
  auto opened = open_whole(alert, 1);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->content_type, kAlert);
  EXPECT_EQ(hex(opened->content), "0100");
}

using Kind = ReadOutcome::Kind;

struct ToBytes {};
constexpr ToBytes to_bytes;
Bytes operator|(ByteView view, ToBytes) { return Bytes(view.begin(), view.end()); }

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) append(out, p);
  return out;
}
const Bytes kCcs = {20, 3, 3, 0, 1, 1};
const Bytes kPlainAlert = {21, 3, 3, 0, 2, 2, 40};

TEST(RecordReader, Outcomes) {
  struct Step {
    Kind kind;
    std::string bytes;  // data content; "" for the others
  };
  struct Case {
    const char* name;
    Bytes input;
    std::vector<Step> steps;  // outcomes in order, then a read is needed
    bool last_stays = false;  // the last outcome repeats on every later call
  };
  const Bytes bad = [] {
    Bytes r = server_record(text("bad"), 23, 1);
    r.back() ^= 1;
    return r;
  }();
  const Case cases[] = {
      {"two records in one read join", joined({server_record(text("ab"), 23, 0), server_record(text("cd"), 23, 1)}),
       {{Kind::Data, "abcd"}}},
      {"inner padding", server_record(text("pad"), 23, 0, 40), {{Kind::Data, "pad"}}},
      {"session ticket dropped, reading goes on",
       joined({server_record(text("ticket"), 22, 0), server_record(text("x"), 23, 1)}), {{Kind::Data, "x"}}},
      {"only a session ticket: a read is needed", server_record(text("ticket"), 22, 0), {}},
      {"ChangeCipherSpec skipped", joined({kCcs, server_record(text("y"), 23, 0)}), {{Kind::Data, "y"}}},
      {"plaintext alert first", kPlainAlert, {{Kind::Error, ""}}},
      {"protected alert first", server_record(Bytes{2, 40}, 21, 0), {{Kind::Error, ""}}},
      // A fatal alert after data: the data, then the alert's error on every later read.
      {"fatal alert in the clear after data", joined({server_record(text("d"), 23, 0), kPlainAlert}),
       {{Kind::Data, "d"}, {Kind::Error, ""}}, true},
      {"fatal protected alert after data",
       joined({server_record(text("d"), 23, 0), server_record(Bytes{2, 20}, 21, 1)}),
       {{Kind::Data, "d"}, {Kind::Error, ""}}, true},
      {"nothing after a fatal alert is read",
       joined({server_record(text("d"), 23, 0), kPlainAlert, server_record(text("late"), 23, 1)}),
       {{Kind::Data, "d"}, {Kind::Error, ""}}, true},
      {"warning alert after data is consumed",
       joined({server_record(text("d"), 23, 0), Bytes{21, 3, 3, 0, 2, 1, 90}}), {{Kind::Data, "d"}}},
      {"protected warning alert after data is consumed",
       joined({server_record(text("d"), 23, 0), server_record(Bytes{1, 90}, 21, 1)}), {{Kind::Data, "d"}}},
      {"good record then a bad one", joined({server_record(text("good"), 23, 0), bad}),
       {{Kind::Data, "good"}, {Kind::Raw, ""}}},
      {"bad record first", bad, {{Kind::Raw, ""}}},
      {"incomplete record waits", ByteView(server_record(text("zz"), 23, 0)).first(20) | to_bytes, {}},
      // close_notify is the end of the stream, and stays so; other alerts stay errors.
      {"protected close_notify ends the stream", server_record(Bytes{1, 0}, 21, 0), {{Kind::End, ""}}},
      {"data, then close_notify in the same read",
       joined({server_record(text("last"), 23, 0), server_record(Bytes{1, 0}, 21, 1)}),
       {{Kind::Data, "last"}, {Kind::End, ""}, {Kind::End, ""}}},
      {"nothing after close_notify is read",
       joined({server_record(Bytes{2, 0}, 21, 0), server_record(text("late"), 23, 1)}), {{Kind::End, ""}}},
      {"close_notify in the clear is an error", Bytes{21, 3, 3, 0, 2, 1, 0}, {{Kind::Error, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordReader reader(key16(), kIv, c.input);
    for (const auto& step : c.steps) {
      auto outcome = reader.next();
      ASSERT_TRUE(outcome);
      EXPECT_EQ(outcome->kind, step.kind);
      if (step.kind == Kind::Data) {
        EXPECT_EQ(std::string(outcome->bytes.begin(), outcome->bytes.end()), step.bytes);
      }
      if (step.kind == Kind::Error) {
        EXPECT_EQ(outcome->error->display(), "TLS Alert received");
        EXPECT_EQ(outcome->error->kind(), make_error_code(IoErrc::Other));
      }
      if (step.kind == Kind::Raw) {
        EXPECT_EQ(outcome->bytes, bad);
      }
    }
    if (!c.steps.empty() && (c.last_stays || c.steps.back().kind == Kind::End)) {
      for (int again = 0; again < 2; ++again) {
        auto after = reader.next();
        ASSERT_TRUE(after);
        EXPECT_EQ(after->kind, c.steps.back().kind);
      }
    } else {
      EXPECT_FALSE(reader.next());
    }
  }
}

TEST(RecordReader, RecordWithoutContentTypeIsKeptRaw) {
  // A record with a plaintext of zeros only opens but has no type: its text is the error.
  Bytes zeros_only = {23, 3, 3};
  put_u16(zeros_only, 4 + 16);
  append(zeros_only, *key16().seal(crypto::record_nonce(kIv, 0), zeros_only, Bytes(4, 0)));
  RecordReader reader(key16(), kIv, zeros_only);
  auto outcome = reader.next();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, Kind::Raw);
  EXPECT_EQ(outcome->bytes, zeros_only);
}

TEST(RecordReader, FedOneByteAtATime) {
  const Bytes stream = joined({kCcs, server_record(text("hello "), 23, 0), server_record(text("ticket"), 22, 1),
                               server_record(text("world"), 23, 2, 7)});
  RecordReader reader(key16(), kIv);
  std::string got;
  for (std::uint8_t byte : stream) {
    reader.feed(Bytes{byte});
    while (auto outcome = reader.next()) {
      ASSERT_EQ(outcome->kind, Kind::Data);
      got.append(outcome->bytes.begin(), outcome->bytes.end());
    }
  }
  EXPECT_EQ(got, "hello world");
  EXPECT_EQ(reader.sequence(), 3u);
}


// The peer's last segment holds data and an alert, then it closes TCP: what the reader of
// the socket yields from there on.
TEST(TlsReader, DataThenAnAlertThenTheConnectionCloses) {
  struct Case {
    const char* name;
    Bytes alert;      // the alert record that follows the data
    Kind after_data;  // every read after the data
  };
  const Case cases[] = {
      {"fatal alert: the error, never an end", server_record(Bytes{2, 20}, 21, 1), Kind::Error},
      {"fatal alert in the clear: the error, never an end", kPlainAlert, Kind::Error},
      {"close_notify: the end", server_record(Bytes{1, 0}, 21, 1), Kind::End},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes segment = joined({server_record(text("partial download"), 23, 0), c.alert});
    std::vector<ReadOutcome> outcomes;
    testing::run_pair(
        [&](testing::tcp::socket socket) -> asio::awaitable<void> {
          co_await asio::async_write(socket, asio::buffer(segment), asio::use_awaitable);
          socket.close();
        },
        [&](std::uint16_t port) -> asio::awaitable<void> {
          auto socket = std::make_shared<testing::tcp::socket>(co_await asio::this_coro::executor);
          co_await socket->async_connect({asio::ip::address_v4::loopback(), port}, asio::use_awaitable);
          TlsReader reader(socket, RecordReader(key16(), kIv));
          for (int i = 0; i < 3; ++i) outcomes.push_back(co_await reader.read_plaintext());
        });
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0].kind, Kind::Data);
    EXPECT_EQ(std::string(outcomes[0].bytes.begin(), outcomes[0].bytes.end()), "partial download");
    for (std::size_t i = 1; i < outcomes.size(); ++i) {
      EXPECT_EQ(outcomes[i].kind, c.after_data) << "read " << i;
      if (c.after_data == Kind::Error && outcomes[i].error) {
        EXPECT_EQ(outcomes[i].error->display(), "TLS Alert received");
      }
    }
  }
}

}  // namespace
}  // namespace tw_proto::tls
