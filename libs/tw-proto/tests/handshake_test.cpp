// The handshake against a scripted REALITY server on loopback: every fault the client
// must catch, one table row each, and a full handshake with data at every segmentation.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/redirect_error.hpp>

#include "support/loopback.h"
#include "support/reality_server.h"
#include "support/test_support.h"
#include "tw_proto/reality/handshake.h"

namespace tw_proto::reality {
namespace {

using namespace std::chrono_literals;
using testing::FlightOptions;
using testing::ServerSide;
using testing::tcp;
using Outcome = std::expected<tls::TlsStream, TlsError>;

// The test signs as the node with this fixed key and hands its public half to the client in
// params(), so both ends must keep using the same constant. The cast keeps the low byte of each
// product: byte 0 is 7, byte 1 is 0x38, and byte 6 is 301 - 256 = 45.
const crypto::Key32 kNodeKey = [] {
  crypto::Key32 k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0x31 * i + 7);
  return k;
}();

RealityParams params(tls::Fingerprint f = tls::Fingerprint::Chrome120) {
  return {"www.example.com", {0x0a, 0xbc}, crypto::x25519_public(kNodeKey), f};
}

// An empty optional means the coroutine never got as far as an outcome, for instance because the
// connect threw; a present one holds either the stream or the handshake's error. Callers therefore
// test both layers before they use the value.
asio::awaitable<std::optional<Outcome>> connect_and_handshake(std::uint16_t port, RealityParams p,
                                                              std::chrono::milliseconds timeout = 5000ms) {
  tcp::socket socket(co_await asio::this_coro::executor);
  co_await socket.async_connect({asio::ip::address_v4::loopback(), port}, asio::use_awaitable);
  // The limit covers the handshake alone, since the connect is already complete here. The secrets
  // are drawn anew for each connection, so no two runs send the same hello.
  Outcome outcome = co_await handshake_with(std::move(socket), std::move(p), HandshakeSecrets::draw(), timeout);
  co_return std::optional<Outcome>(std::move(outcome));
}

// What the server does after reading the ClientHello: the bytes it sends, how they are
// cut, and whether it then closes.
struct Reply {
  Bytes bytes;
  // When false, the client gets no end of stream to react to, so its error has to come from the
  // bytes themselves or from its time limit.
  bool close_after = true;
};

struct Row {
  const char* name;
  // The reply is built from the live ClientHello because a valid ServerHello and its keys depend
  // on the client's random, session id and key share. Rows with fixed bytes ignore the argument.
  std::function<Reply(const Bytes& client_hello)> reply;
  TlsError expected;  // kind and payload: alert level and description, content type, suite
};

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) append(out, p);
  return out;
}

ServerSide server_for(const Bytes& hello, FlightOptions o = {}) { return testing::make_server_side(hello, kNodeKey, o); }

// Rounds up to whole records of 5 + 16384 = 16389 bytes with an application data header. A total
// of 1 gives one record, and 270000 gives 17 of them, 278613 bytes. The body is filler that was
// never sealed with a key.
Bytes garbage_records(std::size_t total) {
  Bytes out;
  while (out.size() < total) {
    Bytes r = {23, 3, 3, 0x40, 0x00};
    r.resize(5 + 0x4000, 0x99);
    append(out, r);
  }
  return out;
}

// Plays one row: the server half reads the hello, sends the row's bytes and waits, while the
// client half stores its outcome. The comparisons run after run_pair has returned, when both
// halves are done.
void expect_outcome(const Row& row) {
  std::optional<Outcome> outcome;
  testing::run_pair(
      [&](tcp::socket socket) -> asio::awaitable<void> {
        Bytes hello;
        if (!co_await testing::read_record(socket, hello)) co_return;
        const Reply reply = row.reply(hello);
        co_await testing::send_in_pieces(socket, reply.bytes);
        // Only the sending side is shut, so the client sees an orderly end after the last byte.
        // Closing the whole socket with input still unread could reset the connection and lose the
        // reply on its way.
        if (reply.close_after) {
          socket.shutdown(tcp::socket::shutdown_send);
        }
        // Keep the connection until the client is done with it.
        Bytes rest;
        co_await testing::read_at_least(socket, rest, SIZE_MAX);
      },
      [&](std::uint16_t port) -> asio::awaitable<void> { outcome = co_await connect_and_handshake(port, params()); });
  // Both assertions have to pass before error() may be read. A failed one leaves this function
  // only, so the remaining rows of the table still run.
  ASSERT_TRUE(outcome) << row.name;
  ASSERT_FALSE(*outcome) << row.name << ": handshake succeeded";
  const TlsError& got = (*outcome).error();
  EXPECT_EQ(got.kind(), row.expected.kind()) << row.name << ": " << got.debug();
  // Several rows share a kind and differ only in the arguments of the error, as the two
  // unsupported_cipher rows do, so the kind alone is not enough to tell them apart.
  EXPECT_EQ(got.debug(), row.expected.debug()) << row.name;
  EXPECT_EQ(got.text(), row.expected.text()) << row.name;
}

TEST(Handshake, FaultTable) {
  // Each row gets its own connection and shares nothing with the others, so rows can be added or
  // reordered freely. In the cut alert the header promises two bytes and one arrives; the level is
  // still reported, with 0 standing in for the description.
  const Row rows[] = {
      {"closed right after the ClientHello", [](const Bytes&) { return Reply{{}}; }, TlsError::no_response()},
      {"closed after 50 bytes of a ServerHello",
       [](const Bytes& h) {
         // The cut lies inside the record, whose header promises more than arrives. Some bytes did
         // come, so the client must report closed() here, where the row above, with none at all,
         // expects no_response().
         const Bytes record = server_for(h).server_hello_record;
         return Reply{Bytes(record.begin(), record.begin() + 50)};
       },
       TlsError::closed()},
      {"alert first", [](const Bytes&) { return Reply{{21, 3, 3, 0, 2, 2, 40}}; }, TlsError::alert(2, 40)},
      {"warning alert first", [](const Bytes&) { return Reply{{21, 3, 3, 0, 2, 1, 112}}; }, TlsError::alert(1, 112)},
      {"alert cut after its level", [](const Bytes&) { return Reply{{21, 3, 3, 0, 2, 2}}; }, TlsError::alert(2, 0)},
      {"application data first", [](const Bytes&) { return Reply{garbage_records(1)}; },
       TlsError::unexpected_content_type(23)},
      {"ChangeCipherSpec first", [](const Bytes&) { return Reply{{20, 3, 3, 0, 1, 1}}; },
       TlsError::unexpected_content_type(20)},
      {"TLS 1.3 suite not offered", [](const Bytes& h) {
         return Reply{server_for(h, {.suite = 0x1304}).all()}; }, TlsError::unsupported_cipher(0x1304)},
      {"TLS 1.2 suite in a TLS 1.3 ServerHello", [](const Bytes& h) {
         return Reply{server_for(h, {.suite = 0xC02B}).all()}; }, TlsError::unsupported_cipher(0xC02B)},
      {"P-256 key share", [](const Bytes& h) {
         return Reply{server_for(h, {.key_share_group = 0x0017}).all()}; }, TlsError::parse_server_hello()},
      // 99 bytes with its ChangeCipherSpec, and the server then waits for a second hello:
      // the answer must come at once, not at the handshake's time limit.
      {"HelloRetryRequest, connection kept open", [](const Bytes& h) {
         const Bytes all = server_for(h, {.hello_retry_request = true}).all();
         // Pins the size this row rests on: a 93-byte record and 6 bytes of ChangeCipherSpec, one
         // short of 100. A reader that held out for 100 bytes would wait until its time limit and
         // report an Io error instead.
         EXPECT_EQ(all.size(), 99u);
         return Reply{all, false}; }, TlsError::hello_retry_request()},
      {"handshake record that is not a ServerHello", [](const Bytes&) {
         // The lengths are consistent, so only the message type is wrong: the record header gives
         // 100 bytes, the message header takes 4 of them and announces 96, and 5 + 100 makes the
         // 105 of the resize.
         Bytes r = {22, 3, 3, 0, 100, 8, 0, 0, 96};
         r.resize(105, 0);
         return Reply{r}; }, TlsError::auth_failed()},
      {"certificate fails the REALITY check, Finished in the same read", [](const Bytes& h) {
         return Reply{server_for(h, {.wrong_certificate_hmac = true}).all()}; }, TlsError::cert_verify()},
      {"Finished without a Certificate", [](const Bytes& h) {
         return Reply{server_for(h, {.certificate = false}).all()}; }, TlsError::cert_verify()},
      {"wrong server Finished", [](const Bytes& h) {
         // A bad Finished gives the same error as a bad or absent certificate, so these three rows
         // do not show which of the checks stopped the client.
         return Reply{server_for(h, {.wrong_finished = true}).all()}; }, TlsError::cert_verify()},
      {"flight never finished, more than 256 KiB", [](const Bytes& h) {
         // The ServerHello is genuine, which takes the client on to collecting the encrypted
         // flight. The filler comes to 278613 bytes against 262144 in 256 KiB, and the connection
         // stays open, so the size limit and not an end of stream has to stop the client.
         return Reply{concat({server_for(h).server_hello_record, Bytes{20, 3, 3, 0, 1, 1}, garbage_records(270000)}),
                      false}; }, TlsError::too_large()},
      {"flight cut short", [](const Bytes& h) {
         // The last record loses its final 10 bytes, less than its 16-byte authentication tag, so
         // its header promises more than the client ever receives.
         const Bytes all = server_for(h).all();
         return Reply{Bytes(all.begin(), all.end() - 10)}; }, TlsError::closed()},
  };
  // The trace also names the row for expectations that fail inside a reply lambda, which do not
  // print it themselves.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    expect_outcome(row);
  }
}

TEST(Handshake, TimesOutWhenTheServerIsSilent) {
  std::optional<Outcome> outcome;
  testing::run_pair(
      [&](tcp::socket socket) -> asio::awaitable<void> {
        Bytes rest;
        // A target of SIZE_MAX cannot be met, so the server sends nothing and holds the connection
        // open. The client's 200 ms limit is then the only thing that can end the handshake.
        co_await testing::read_at_least(socket, rest, SIZE_MAX);  // until the client drops it
      },
      [&](std::uint16_t port) -> asio::awaitable<void> {
        outcome = co_await connect_and_handshake(port, params(), 200ms);
      });
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  // Running out of time counts as an Io error that wraps timed_out, which keeps it distinct from
  // no_response(), the result when a server closes without a word.
  EXPECT_EQ((*outcome).error().kind(), TlsError::Kind::Io);
  EXPECT_TRUE((*outcome).error().io_error()->kind() == std::errc::timed_out);
}

// The full exchange: handshake, data both ways (server data right behind its Finished
// too), close_notify. `piece` cuts the server's bytes into segments.
struct Exchange {
  FlightOptions options;
  std::size_t piece = 0;
  tls::Fingerprint fingerprint = tls::Fingerprint::Chrome120;
};

// The server sends its flight and all its application data in one go, before it has seen the
// client's Finished, as TLS 1.3 allows. The client reads all of that first and only then writes,
// so the server's later reads find the Finished, the client's data and the closing alert in that
// order.
void full_exchange(const Exchange& e) {
  const Bytes early = {'e', 'a', 'r', 'l', 'y', ' '};
  FlightOptions options = e.options;
  // Replaces whatever the caller put in this option, because the text expected at the end starts
  // with these six bytes.
  options.after_finished = early;
  std::string client_got;
  Bytes server_got;
  bool finished_ok = false;
  std::vector<std::uint8_t> client_types;
  testing::run_pair(
      [&](tcp::socket socket) -> asio::awaitable<void> {
        Bytes hello;
        if (!co_await testing::read_record(socket, hello)) co_return;
        const ServerSide side = testing::make_server_side(hello, kNodeKey, options);
        // Eight hex digits are the first four bytes of the session id as the server side recovered
        // it, which checks what the client put into its hello and not only that the handshake
        // works.
        EXPECT_EQ(testing::hex(side.session_id_plaintext).substr(0, 8), "1a011200");
        // TLS 1.3 derives each record's nonce from a running count, so one object has to seal all
        // the later records, and in the order they are sent.
        testing::ServerRecords records = testing::ServerRecords::from(side);
        Bytes out = side.all();
        append(out, Bytes{20, 3, 3, 0, 1, 1});  // a stray CCS among application records
        append(out, records.seal(as_bytes("hello "), 23, 5));
        // The inner type marks this as a handshake message arriving after the handshake. The
        // client must drop it without losing its place in the record count, so "world" still opens
        // and "ticket" never shows up in client_got.
        append(out, records.seal(as_bytes("ticket"), 22));
        append(out, records.seal(as_bytes("world"), 23));
        co_await testing::send_in_pieces(socket, out, e.piece);

        // Bytes read past the hello's own record already belong to what the client sends next, so
        // they are kept as the start of that input.
        Bytes in(hello.begin() + static_cast<std::ptrdiff_t>(tls::whole_record_length(hello)), hello.end());
        std::optional<std::size_t> used;
        // No value means that the Finished is not complete yet, so at least one more byte is
        // awaited and the whole buffer is checked again. If the stream ends first, finished_ok
        // stays false and the test fails below.
        while (!(used = testing::check_client_finished(side, in))) {
          if (!co_await testing::read_at_least(socket, in, in.size() + 1)) co_return;
        }
        finished_ok = true;
        // What remains has to begin exactly at the first application record, or open_all would
        // start in the middle of one.
        in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(*used));
        co_await testing::read_at_least(socket, in, SIZE_MAX);  // until the client shuts down
        server_got = records.open_all(in, &client_types);
      },
      [&](std::uint16_t port) -> asio::awaitable<void> {
        auto outcome = co_await connect_and_handshake(port, params(e.fingerprint));
        if (!outcome || !*outcome) {
          ADD_FAILURE() << "handshake failed: " << (outcome ? (*outcome).error().debug() : "no outcome");
          co_return;
        }
        tls::TlsStream stream = std::move(**outcome);
        // Counts bytes, not reads, because the 17 characters come from three separate records and
        // one read need not return them all.
        while (client_got.size() < std::string("early hello world").size()) {
          tls::ReadOutcome read = co_await stream.reader.read_plaintext();
          if (read.kind != tls::ReadOutcome::Kind::Data) {
            ADD_FAILURE() << "read ended early, kind " << static_cast<int>(read.kind);
            co_return;
          }
          client_got.append(read.bytes.begin(), read.bytes.end());
        }
        // A TLS record carries at most 16384 bytes of plaintext, so this write cannot fit in fewer
        // than three: two full ones hold 32768 and leave 7232.
        const Bytes big(40000, 'b');
        tw::Status w = co_await stream.writer.write_all(as_bytes("ping"));
        EXPECT_TRUE(w);
        w = co_await stream.writer.write_all(big);
        EXPECT_TRUE(w);
        // Sends the alert that appears as the final 21 in client_types and ends the stream the
        // server is reading to its end.
        w = co_await stream.writer.shutdown();
        EXPECT_TRUE(w);
      });
  EXPECT_TRUE(finished_ok);
  EXPECT_EQ(client_got, "early hello world");
  EXPECT_EQ(server_got.size(), 4u + 40000u);
  EXPECT_EQ(std::string(server_got.begin(), server_got.begin() + 4), "ping");
  // ping, three records of the 40000 bytes, close_notify.
  EXPECT_EQ(client_types, (std::vector<std::uint8_t>{23, 23, 23, 23, 21}));
}

TEST(Handshake, FullExchangeEverySuite) {
  // 0x1302 runs the key schedule on SHA-384 and the other two on SHA-256, while 0x1303 uses
  // ChaCha20-Poly1305 in place of AES-GCM, so each suite takes a different path through the keys.
  for (std::uint16_t suite : {0x1301, 0x1302, 0x1303}) {
    SCOPED_TRACE(suite);
    full_exchange({.options = {.suite = suite}});
  }
}

TEST(Handshake, FullExchangeEveryProfile) {
  // Chrome120 is absent because it is the default of Exchange, and the other tests run with it.
  for (auto f : {tls::Fingerprint::Firefox120, tls::Fingerprint::Safari16, tls::Fingerprint::Ios14,
                 tls::Fingerprint::Edge106, tls::Fingerprint::Random}) {
    SCOPED_TRACE(static_cast<int>(f));
    full_exchange({.fingerprint = f});
  }
}

// The reader does not depend on how the bytes arrive: one byte per segment, records
// split, one message per record, padded records, no compatibility CCS.
TEST(Handshake, AnySegmentation) {
  // With one byte at a time even the 5-byte record header arrives in parts, so the reader may not
  // assume that a read brings a whole header.
  full_exchange({.piece = 1});
  full_exchange({.options = {.one_record_per_message = true}, .piece = 7});
  // The real content type sits in front of the padding, so the reader has to skip up to 300 zero
  // bytes from the end to find it. Only the CCS of the flight is left out; the stray one that
  // full_exchange adds still goes out.
  full_exchange({.options = {.change_cipher_spec = false, .inner_padding = 300}, .piece = 100});
  full_exchange({.options = {.suite = 0x1302, .one_record_per_message = true}, .piece = 0});
  full_exchange({.options = {.suite = 0x1303, .inner_padding = 30}, .piece = 3});
}

// A ServerHello split over segments, the first of them 100 bytes or more, is read to its
// end instead of failing.
TEST(Handshake, ServerHelloSplitAfterTheFirstRead) {
  for (std::size_t piece : {100u, 101u, 120u}) {
    SCOPED_TRACE(piece);
    full_exchange({.piece = piece});
  }
}

}  // namespace
}  // namespace tw_proto::reality

namespace tw_proto::reality {
namespace {

// Dropping the writer half shuts down only the sending side: the server sees the end of
// the stream without an alert, and the reader half still gets what the server sends.
TEST(Handshake, DroppedWriterHalfClosesTheConnection) {
  std::string client_got;
  bool server_saw_end_without_records = false;
  testing::run_pair(
      [&](tcp::socket socket) -> asio::awaitable<void> {
        Bytes hello;
        if (!co_await testing::read_record(socket, hello)) co_return;
        const ServerSide side = testing::make_server_side(hello, kNodeKey);
        co_await testing::send_in_pieces(socket, side.all());
        Bytes in;
        std::optional<std::size_t> used;
        while (!(used = testing::check_client_finished(side, in))) {
          if (!co_await testing::read_at_least(socket, in, in.size() + 1)) co_return;
        }
        in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(*used));
        // Waits for either a further byte or the end of the stream. A false result with an empty
        // buffer shows that the client sent nothing after its Finished, not even a close_notify.
        const bool more = co_await testing::read_at_least(socket, in, 1);
        server_saw_end_without_records = !more && in.empty();
        testing::ServerRecords records = testing::ServerRecords::from(side);
        // Sealed and sent only after the client's end of stream was seen, which proves that the
        // reader works after the half-close and not merely before it.
        const Bytes reply = records.seal(as_bytes("after half-close"));
        co_await testing::send_in_pieces(socket, reply);
        socket.shutdown(tcp::socket::shutdown_send);
      },
      [&](std::uint16_t port) -> asio::awaitable<void> {
        auto outcome = co_await connect_and_handshake(port, params());
        if (!outcome || !*outcome) {
          ADD_FAILURE() << "handshake failed";
          co_return;
        }
        // The halves are moved out separately so that their lifetimes differ: the writer dies at
        // the end of the block below, while the reader lives on for the loop. Had the drop closed
        // both directions, client_got would stay empty.
        tls::TlsReader reader = std::move((**outcome).reader);
        { tls::TlsWriter dropped = std::move((**outcome).writer); }
        for (;;) {
          tls::ReadOutcome read = co_await reader.read_plaintext();
          if (read.kind != tls::ReadOutcome::Kind::Data) break;
          client_got.append(read.bytes.begin(), read.bytes.end());
        }
      });
  EXPECT_TRUE(server_saw_end_without_records);
  EXPECT_EQ(client_got, "after half-close");
}

}  // namespace
}  // namespace tw_proto::reality
