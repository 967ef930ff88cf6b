// The VLESS stream on loopback against a scripted node end that holds the record keys:
// the order in which the request goes out, the response header over split records, and
// both Vision switches to direct copy with the bytes around them.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "support/log_capture.h"
#include "support/loopback.h"
#include "support/test_support.h"
#include "tw_proto/tls/record.h"
#include "tw_proto/vless/client.h"
#include "vision/inner_tls.h"

namespace tw_proto::vless {
namespace {

using testing::capture_logs;
using testing::hex;
using testing::tcp;
using testing::unhex;

constexpr const char* kUuidText = "b831381d-6324-4d53-ad4f-8cda48b30811";
constexpr const char* kKey = "SK4h8YG2Q5ctvn1OQrqSx1Ou5PrwW_pZo7yz9aIlqgc";

ClientConfig config(std::string_view flow) {
  auto made = ClientConfig::create("node.test", 443, kUuidText, flow, "www.example.com", kKey, "", "chrome");
  EXPECT_TRUE(made);
  return *made;
}

const Destination kTarget{Address::from_host("10.0.0.1"), 443};

crypto::Aead aead(std::uint8_t fill) {
  Bytes key(16, fill);
  return std::move(*crypto::Aead::create(key));
}
crypto::Nonce iv(std::uint8_t fill) {
  crypto::Nonce n;
  n.fill(fill);
  return n;
}

// The client's TLS stream over `socket`, keyed like the node end below.
tls::TlsStream client_stream(tcp::socket socket) {
  auto shared = std::make_shared<tcp::socket>(std::move(socket));
  return tls::TlsStream{tls::TlsReader(shared, tls::RecordReader(aead(0x22), iv(0x02))),
                        tls::TlsWriter(shared, tls::RecordWriter(aead(0x11), iv(0x01)))};
}

// The node's end of the records: opens the client's records one at a time and seals its
// own.
struct NodeEnd {
  explicit NodeEnd(tcp::socket s) : socket(std::move(s)) {}

  // The content of the next record, or nullopt at the end of the stream. Fails the test
  // on a record that does not open or is not application data.
  asio::awaitable<std::optional<Bytes>> next_record() {
    if (!co_await testing::read_record(socket, buffer)) co_return std::nullopt;
    const std::size_t length = tls::whole_record_length(buffer);
    const ByteView record = ByteView(buffer).first(length);
    auto opened = tls::open_record(record.subspan(5), open_aead, open_iv, open_sequence++, record.first(5));
    EXPECT_TRUE(opened) << "client record did not open";
    Bytes content;
    if (opened) {
      EXPECT_EQ(opened->content_type, 23);
      content = opened->content;
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
    co_return std::optional<Bytes>(std::move(content));
  }
  // Every byte until the client closes its sending side.
  asio::awaitable<Bytes> rest() {
    Bytes all = std::move(buffer);
    buffer.clear();
    while (co_await testing::read_at_least(socket, all, all.size() + 1)) {
    }
    co_return all;
  }
  Bytes seal(ByteView content) { return std::move(*writer.seal_application_data(content)); }
  asio::awaitable<void> send(ByteView bytes) {
    std::error_code code;
    co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                               asio::redirect_error(asio::use_awaitable, code));
    EXPECT_FALSE(code) << code.message();
  }

  tcp::socket socket;
  Bytes buffer;
  crypto::Aead open_aead = aead(0x11);
  crypto::Nonce open_iv = iv(0x01);
  std::uint64_t open_sequence = 0;
  tls::RecordWriter writer{aead(0x22), iv(0x02)};
};

asio::awaitable<VlessStream> connect_vless(std::uint16_t port, const ClientConfig& cfg, Bytes first = {}) {
  tcp::socket socket(co_await asio::this_coro::executor);
  co_await socket.async_connect({asio::ip::address_v4::loopback(), port}, asio::use_awaitable);
  socket.set_option(tcp::no_delay(true));
  auto opened = co_await open_stream(client_stream(std::move(socket)), cfg, Command::Tcp, kTarget, std::move(first));
  EXPECT_TRUE(opened);
  co_return std::move(*opened);
}

// Reads until `want` bytes came or the stream ended.
asio::awaitable<Bytes> read_bytes(VlessReader& reader, std::size_t want) {
  Bytes got;
  while (got.size() < want) {
    ChunkResult chunk = co_await reader.read_chunk();
    EXPECT_TRUE(chunk) << (chunk ? "" : chunk.error().report());
    if (!chunk || !*chunk) break;
    EXPECT_FALSE((*chunk)->empty());
    append(got, **chunk);
  }
  co_return got;
}

struct BlockHeader {
  bool has_uuid;
  std::uint8_t command;
  std::size_t content;
  std::size_t padding;
  std::size_t size;
};

BlockHeader read_block(ByteView bytes, const ClientConfig& cfg) {
  const bool has_uuid = bytes.size() >= 16 && std::equal(cfg.uuid.begin(), cfg.uuid.end(), bytes.begin());
  const std::size_t at = has_uuid ? 16 : 0;
  BlockHeader h{has_uuid, bytes[at], get_u16(bytes, at + 1), get_u16(bytes, at + 3), 0};
  h.size = at + 5 + h.content + h.padding;
  return h;
}

TEST(OpenStream, SendOrder) {
  struct Case {
    const char* name;
    std::string flow;
    std::string first;
  };
  const Case cases[] = {
      {"vision without first bytes: header, then a padding-only block", "xtls-rprx-vision", ""},
      {"vision with first bytes: header, then the bytes as a block", "xtls-rprx-vision", "GET / HTTP/1.1\r\n\r\n"},
      {"no vision: header and first bytes in one record", "", "GET / HTTP/1.1\r\n\r\n"},
      {"no vision, nothing to send: the header alone", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClientConfig cfg = config(c.flow);
    const Bytes header = request_for(cfg, Command::Tcp, kTarget);
    const bool vision = !c.flow.empty();
    const Bytes first(c.first.begin(), c.first.end());
    testing::run_pair(
        [&](tcp::socket socket) -> asio::awaitable<void> {
          NodeEnd node(std::move(socket));
          std::optional<Bytes> record = co_await node.next_record();
          EXPECT_TRUE(record);
          if (!vision) {
            Bytes expected = header;
            append(expected, first);
            EXPECT_EQ(hex(*record), hex(expected));
          } else {
            EXPECT_EQ(hex(*record), hex(header));
            std::optional<Bytes> second = co_await node.next_record();
            EXPECT_TRUE(second);
            const BlockHeader block = read_block(*second, cfg);
            EXPECT_TRUE(block.has_uuid);
            EXPECT_EQ(block.command, kVisionContinue);
            EXPECT_EQ(block.size, second->size());
            EXPECT_EQ(block.content, first.size());
            if (first.empty()) {
              EXPECT_GE(block.padding, 900u);
              EXPECT_LE(block.padding, 1399u);
            } else {
              EXPECT_EQ(hex(ByteView(*second).subspan(21, first.size())), hex(first));
            }
          }
          // Nothing else comes before the client closes.
          const Bytes rest = co_await node.rest();
          EXPECT_EQ(tls::whole_record_length(rest), rest.size()) << "one record, the close_notify";
          if (rest.size() < 5) co_return;
          auto alert = tls::open_record(ByteView(rest).subspan(5), node.open_aead, node.open_iv, node.open_sequence,
                                        ByteView(rest).first(5));
          EXPECT_TRUE(alert);
          if (!alert) co_return;
          EXPECT_EQ(alert->content_type, 21);
          EXPECT_EQ(hex(alert->content), "0100");
        },
        [&](std::uint16_t port) -> asio::awaitable<void> {
          VlessStream stream = co_await connect_vless(port, cfg, first);
          EXPECT_TRUE(co_await stream.writer.shutdown());
        });
  }
}

TEST(OpenStream, DomainTooLongForItsLengthByteSendsNothing) {
  const ClientConfig cfg = config("xtls-rprx-vision");
  testing::run_pair(
      [&](tcp::socket socket) -> asio::awaitable<void> {
        NodeEnd node(std::move(socket));
        const Bytes rest = co_await node.rest();
        EXPECT_TRUE(rest.empty()) << hex(rest);
      },
      [&](std::uint16_t port) -> asio::awaitable<void> {
        tcp::socket socket(co_await asio::this_coro::executor);
        co_await socket.async_connect({asio::ip::address_v4::loopback(), port}, asio::use_awaitable);
        const Destination far_end{Address::domain(std::string(256, 'a')), 443};
        auto opened = co_await open_stream(client_stream(std::move(socket)), cfg, Command::Tcp, far_end, {});
        EXPECT_FALSE(opened);
        if (!opened) {
          EXPECT_EQ(opened.error().report(), "send VLESS header: domain name of 256 bytes is too long");
        }
      });
}

TEST(VlessReader, ResponseHeaderSplitOverRecords) {
  struct Case {
    const char* name;
    std::vector<const char*> records;
  };
  const Case cases[] = {
      {"header alone in its own record", {"0000", "6461746131"}},
      {"first record holds only the first byte", {"00", "00", "6461746131"}},
      {"addons split over three records", {"0004aa", "bb", "cccc6461", "746131"}},
      {"header and data in one record", {"00016464617461 31"}},
  };
  const ClientConfig cfg = config("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::run_pair(
        [&](tcp::socket socket) -> asio::awaitable<void> {
          NodeEnd node(std::move(socket));
          co_await node.next_record();
          for (const char* record : c.records) {
            // One TCP write per record, so each arrives in its own read.
            co_await node.send(node.seal(unhex(record)));
            asio::steady_timer pause(node.socket.get_executor(), std::chrono::milliseconds(5));
            co_await pause.async_wait(asio::use_awaitable);
          }
          node.socket.shutdown(tcp::socket::shutdown_send);
          co_await node.rest();
        },
        [&](std::uint16_t port) -> asio::awaitable<void> {
          VlessStream stream = co_await connect_vless(port, cfg);
          const Bytes got = co_await read_bytes(stream.reader, 1000);
          EXPECT_EQ(std::string(got.begin(), got.end()), "data1");
          co_await stream.writer.shutdown();
        });
  }
}

// A node block as the node sends it.
Bytes node_block(const ClientConfig& cfg, bool with_uuid, std::uint8_t command, ByteView content,
                 std::size_t padding) {
  Bytes out;
  if (with_uuid) append(out, cfg.uuid);
  put_u8(out, command);
  put_u16(out, static_cast<unsigned>(content.size()));
  put_u16(out, static_cast<unsigned>(padding));
  append(out, content);
  out.insert(out.end(), padding, 0x5A);
  return out;
}

TEST(VlessReader, RawBytesAfterTheDirectCommandArriveInOrder) {
  // Raw bytes that look like inner application-data records, as they do on the wire.
  const Bytes raw1 = unhex("1703030005 6869212121");
  const Bytes raw2 = unhex("1703030003 787878");
  struct Case {
    const char* name;
    bool raw_in_same_write;
  };
  const Case cases[] = {{"raw bytes in the same read as the direct record", true},
                        {"raw bytes in a later read", false}};
  const ClientConfig cfg = config("xtls-rprx-vision");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto logs = capture_logs();
    const Bytes content = unhex("1703030004 61626364");
    testing::run_pair(
        [&](tcp::socket socket) -> asio::awaitable<void> {
          NodeEnd node(std::move(socket));
          co_await node.next_record();
          co_await node.next_record();
          Bytes plaintext = unhex("0000");
          append(plaintext, node_block(cfg, true, kVisionDirect, content, 40));
          Bytes wire = node.seal(plaintext);
          if (c.raw_in_same_write) append(wire, raw1);
          co_await node.send(wire);
          if (!c.raw_in_same_write) {
            asio::steady_timer pause(node.socket.get_executor(), std::chrono::milliseconds(20));
            co_await pause.async_wait(asio::use_awaitable);
            co_await node.send(raw1);
          }
          co_await node.send(raw2);
          node.socket.shutdown(tcp::socket::shutdown_send);
          co_await node.rest();
        },
        [&](std::uint16_t port) -> asio::awaitable<void> {
          VlessStream stream = co_await connect_vless(port, cfg);
          Bytes expected = content;
          append(expected, raw1);
          append(expected, raw2);
          const Bytes got = co_await read_bytes(stream.reader, expected.size() + 1);
          EXPECT_EQ(hex(got), hex(expected));
          co_await stream.writer.shutdown();
        });
    EXPECT_NE(std::find(logs->begin(), logs->end(), "tw_proto::vless::stream: vision: reader switched to direct copy"),
              logs->end());
  }
}

TEST(VlessWriter, DirectCopyAfterAnInnerTls13ServerHello) {
  auto logs = capture_logs();
  const ClientConfig cfg = config("xtls-rprx-vision");
  const testing::InnerFlights flights = testing::inner_flights(true);
  // Two whole inner application-data records, then a later write.
  const Bytes records = unhex("1703030003 616263 1703030002 6465");
  const Bytes later = unhex("1703030004 77787980");
  testing::run_pair(
      [&](tcp::socket socket) -> asio::awaitable<void> {
        NodeEnd node(std::move(socket));
        co_await node.next_record();  // header
        co_await node.next_record();  // padding-only opener
        Bytes plaintext = unhex("0000");
        append(plaintext, node_block(cfg, true, kVisionContinue, flights.server_flight, 100));
        co_await node.send(node.seal(plaintext));
        // The switch write: its last block carries command 2, through TLS.
        std::optional<Bytes> record = co_await node.next_record();
        EXPECT_TRUE(record);
        if (!record) co_return;
        const BlockHeader block = read_block(*record, cfg);
        EXPECT_FALSE(block.has_uuid);
        EXPECT_EQ(block.command, kVisionDirect);
        EXPECT_EQ(block.size, record->size());
        EXPECT_EQ(hex(ByteView(*record).subspan(5, block.content)), hex(records));
        // Then the raw inner records on the TCP connection, and no alert at shutdown.
        const Bytes rest = co_await node.rest();
        EXPECT_EQ(hex(rest), hex(later));
      },
      [&](std::uint16_t port) -> asio::awaitable<void> {
        VlessStream stream = co_await connect_vless(port, cfg);
        const Bytes got = co_await read_bytes(stream.reader, flights.server_flight.size());
        EXPECT_EQ(got, flights.server_flight);
        EXPECT_TRUE(co_await stream.writer.write_all(records));
        EXPECT_TRUE(co_await stream.writer.write_all(later));
        EXPECT_TRUE(co_await stream.writer.shutdown());
      });
  EXPECT_NE(std::find(logs->begin(), logs->end(), "tw_proto::vless::stream: vision: writer switched to direct copy"),
            logs->end());
}

TEST(VlessReader, UndecryptableRecordFailsTheRead) {
  const ClientConfig cfg = config("");
  testing::run_pair(
      [&](tcp::socket socket) -> asio::awaitable<void> {
        NodeEnd node(std::move(socket));
        co_await node.next_record();
        co_await node.send(unhex("1703030014 000102030405060708090a0b0c0d0e0f10111213"));
        co_await node.rest();
      },
      [&](std::uint16_t port) -> asio::awaitable<void> {
        VlessStream stream = co_await connect_vless(port, cfg);
        ChunkResult chunk = co_await stream.reader.read_chunk();
        EXPECT_FALSE(chunk);
        if (!chunk) {
          EXPECT_EQ(chunk.error().report(), "reality decryption failed");
        }
        co_await stream.writer.shutdown();
      });
}

}  // namespace
}  // namespace tw_proto::vless
