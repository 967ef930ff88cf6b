// The seeds of the flight and record fuzz targets: real flights of the test node, taken
// apart into the plaintext of their records with the handshake's own pure steps, and a
// few edge cases made from them. Each seed must drive the fuzz harness as far as it
// claims (a captured flight reaches the server's Finished through the harness's fixed
// record key), so that the fuzzer starts from inputs that get past authentication.
// With TW_WRITE_FUZZ_SEEDS=<repository root> set, the seeds are written to
// fuzz/tls_flight/seeds and fuzz/tls_records/seeds.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "../../../../fuzz/tls_flight/flight_input.h"
#include "../../../../fuzz/tls_records/record_harness.h"
#include "test_node/node.h"
#include "tw_proto/reality.h"
#include "tw_proto/tls/server_hello.h"

namespace tw_proto::reality {
namespace {

using namespace std::chrono_literals;
using tw_fuzz::flight::Chunk;
using tw_fuzz::flight::ChunkKind;
using tw_fuzz::flight::FlightInput;

const Bytes kShortId = {0x0a, 0xbc};

std::unique_ptr<test_node::Node> start_node(const test_node::Knobs& knobs) {
  test_node::NodeConfig config;
  config.private_key = test_node::x25519_generate().private_key;
  config.short_ids = {kShortId};
  config.io_timeout = 3000ms;
  config.knobs = knobs;
  auto node = test_node::Node::start(config);
  EXPECT_TRUE(node) << (node ? "" : node.error().report());
  return node ? std::move(*node) : nullptr;
}

class Connection {
 public:
  explicit Connection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool send(ByteView bytes) {
    return connected_ && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // One read within the time left; false at the end of the stream or the time limit.
  bool read_into(Bytes& buffer, std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
    std::uint8_t chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.insert(buffer.end(), chunk, chunk + n);
    return true;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Sends a ClientHello sealed from fixed secrets and takes the node's answer apart, up to
// the record that carries its Finished.
std::optional<FlightInput> capture_flight(const test_node::Knobs& knobs) {
  auto node = start_node(knobs);
  if (!node) return std::nullopt;
  RealityParams params{"www.example.com", kShortId, {}, tls::Fingerprint{}};
  const auto public_key = node->public_key();
  std::copy(public_key.begin(), public_key.end(), params.public_key.begin());

  tls::ClientRandom random{};
  crypto::Key32 secret{};
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<std::uint8_t>(0x10 + i);
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(0x80 + i);
  const crypto::X25519Key key(secret);
  auto hello = seal_client_hello(params, random, tls::HelloSeed::draw(), key, unix_time());
  if (!hello) return std::nullopt;

  Connection connection(node->port());
  if (!connection.send(hello->record)) return std::nullopt;
  Bytes received;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  std::optional<tls::ServerHelloRecord> at;
  while (!at) {
    if (std::chrono::steady_clock::now() > deadline || !connection.read_into(received, 1000ms)) return std::nullopt;
    auto found = tls::find_server_hello(received);
    if (!found) return std::nullopt;
    if (auto* record = std::get_if<tls::ServerHelloRecord>(&*found)) at = *record;
  }
  const ByteView hello_record = ByteView(received).subspan(at->offset, at->length);
  auto server_hello = tls::parse_server_hello(hello_record);
  if (!server_hello) return std::nullopt;
  const auto suite = tls::SuiteParams::of(server_hello->suite);
  auto shared = key.shared(server_hello->x25519_share);
  if (!suite || !shared) return std::nullopt;

  FlightInput input;
  input.suite = server_hello->suite == 0x1302 ? 1 : 0;
  input.auth_key = hello->auth_key;
  input.transcript.assign(hello->record.begin() + tls::kRecordHeaderLen, hello->record.end());
  append(input.transcript, hello_record.subspan(tls::kRecordHeaderLen));
  const tls::HandshakeKeys keys = tls::handshake_keys(*suite, *shared, input.transcript);
  input.server_secret = keys.server_traffic_secret;
  auto cipher = suite->cipher(keys.server_key);
  if (!cipher) return std::nullopt;

  std::size_t cursor = at->offset + at->length;
  std::uint64_t sequence = 0;
  for (;;) {
    const std::size_t length = tls::whole_record_length(ByteView(received).subspan(cursor));
    if (length == 0) {
      if (std::chrono::steady_clock::now() > deadline || !connection.read_into(received, 1000ms))
        return std::nullopt;
      continue;
    }
    const ByteView record = ByteView(received).subspan(cursor, length);
    cursor += length;
    Chunk chunk;
    if (record[0] != tls::kApplicationData) {
      chunk.kind = ChunkKind::Plain;
      chunk.type = record[0];
      chunk.bytes.assign(record.begin() + tls::kRecordHeaderLen, record.end());
      input.chunks.push_back(std::move(chunk));
      continue;
    }
    auto opened = tls::open_record(record.subspan(tls::kRecordHeaderLen), *cipher, keys.server_iv, sequence++,
                                   record.first(tls::kRecordHeaderLen));
    if (!opened) return std::nullopt;
    chunk.kind = opened->content_type == tls::kHandshake ? ChunkKind::Handshake : ChunkKind::Typed;
    chunk.type = opened->content_type;
    chunk.bytes = opened->content;
    input.chunks.push_back(std::move(chunk));
    // The Finished (type 20) ends the flight.
    for (std::size_t m = 0; m + 4 <= opened->content.size(); m += 4 + get_u24(opened->content, m + 1))
      if (opened->content[m] == 20) return input;
  }
}

// The handshake messages of a flight, in order, as one byte string.
Bytes messages_of(const FlightInput& input) {
  Bytes all;
  for (const Chunk& chunk : input.chunks)
    if (chunk.kind == ChunkKind::Handshake) append(all, chunk.bytes);
  return all;
}

FlightInput with_chunks(const FlightInput& input, std::vector<Chunk> chunks) {
  FlightInput out = input;
  out.chunks = std::move(chunks);
  return out;
}

Chunk handshake_chunk(ByteView bytes, bool deliver = true) {
  Chunk chunk;
  chunk.bytes.assign(bytes.begin(), bytes.end());
  chunk.deliver = deliver;
  return chunk;
}

void write_seed(const std::string& folder, const std::string& name, ByteView bytes) {
  const char* root = std::getenv("TW_WRITE_FUZZ_SEEDS");
  if (!root || !*root) return;
  const auto dir = std::filesystem::path(root) / folder / "seeds";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
}

TEST(FlightSeeds, CapturedFlightsAndTheirEdgeCasesDriveTheHarnessToTheFinished) {
  test_node::Knobs one_record;
  one_record.one_record_for_flight = true;
  test_node::Knobs padded;
  padded.record_padding = 7;
  padded.ccs_between_records = true;
  struct Capture {
    const char* name;
    test_node::Knobs knobs;
  };
  const Capture captures[] = {{"record-per-message", {}}, {"whole-flight-in-one-record", one_record},
                              {"padded-with-ccs-between", padded}};
  std::optional<FlightInput> first;
  for (const Capture& capture : captures) {
    SCOPED_TRACE(capture.name);
    auto input = capture_flight(capture.knobs);
    ASSERT_TRUE(input);
    const auto run = tw_fuzz::flight::run(*input);
    EXPECT_TRUE(run.finished);
    EXPECT_FALSE(run.failed);
    write_seed("fuzz/tls_flight", std::string(capture.name) + ".bin", tw_fuzz::flight::encode(*input));
    if (!first) first = input;
  }
  ASSERT_TRUE(first);

  // The harness really reaches both checks: another auth key fails the certificate, another
  // traffic secret the Finished.
  {
    FlightInput wrong_key = *first;
    wrong_key.auth_key[5] ^= 1;
    EXPECT_TRUE(tw_fuzz::flight::run(wrong_key).failed);
    FlightInput wrong_secret = *first;
    wrong_secret.server_secret[0] ^= 1;
    const auto run = tw_fuzz::flight::run(wrong_secret);
    EXPECT_TRUE(run.failed);
    EXPECT_FALSE(run.finished);
  }

  // A zero-length record before the flight changes nothing.
  {
    std::vector<Chunk> chunks = {handshake_chunk({})};
    chunks.insert(chunks.end(), first->chunks.begin(), first->chunks.end());
    const auto edge = with_chunks(*first, chunks);
    EXPECT_TRUE(tw_fuzz::flight::run(edge).finished);
    write_seed("fuzz/tls_flight", "empty-record-first.bin", tw_fuzz::flight::encode(edge));
  }
  // Each record arriving in two pieces: the flight waits for the whole record.
  {
    FlightInput edge = *first;
    for (Chunk& chunk : edge.chunks) chunk.deliver = true;
    EXPECT_TRUE(tw_fuzz::flight::run(edge).finished);
  }
  // The messages cut across three records, and two messages in one record.
  const Bytes all = messages_of(*first);
  ASSERT_GT(all.size(), 12u);
  const ByteView view(all);
  const std::size_t third = all.size() / 3;
  const auto split = with_chunks(*first, {handshake_chunk(view.first(third)),
                                          handshake_chunk(view.subspan(third, third)),
                                          handshake_chunk(view.subspan(2 * third))});
  const auto split_run = tw_fuzz::flight::run(split);
  EXPECT_FALSE(split_run.failed);
  write_seed("fuzz/tls_flight", "messages-across-three-records.bin", tw_fuzz::flight::encode(split));

  const std::size_t second_message = 4 + get_u24(all, 1);
  const std::size_t third_message = second_message + 4 + get_u24(all, second_message + 1);
  const auto paired = with_chunks(*first, {handshake_chunk(view.first(third_message)),
                                           handshake_chunk(view.subspan(third_message))});
  EXPECT_TRUE(tw_fuzz::flight::run(paired).finished);
  write_seed("fuzz/tls_flight", "two-messages-in-one-record.bin", tw_fuzz::flight::encode(paired));
}

// Record reader seeds: chunks of control, length and bytes (fuzz/tls_records).
Bytes record_chunk(std::uint8_t control, ByteView bytes, std::optional<std::uint8_t> type = std::nullopt) {
  Bytes out = {control};
  if (type) out.push_back(*type);
  put_u16(out, static_cast<unsigned>(bytes.size()));
  append(out, bytes);
  return out;
}

TEST(FlightSeeds, RecordReaderSeedsCoverEveryRecordKind) {
  constexpr std::uint8_t kData = 0x80, kHandshakeInner = 0x84, kAlertInner = 0x88, kPlain = 0x81, kCorrupt = 0x82;
  const Bytes text(300, 'a');
  const Bytes full(tls::kMaxRecordContent, 'b');
  const Bytes over(tls::kMaxRecordContent + 1, 'c');
  const Bytes close_notify = {1, 0}, fatal = {2, 20};
  const Bytes ticket = {4, 0, 0, 4, 0, 0, 0, 0};
  struct Seed {
    const char* name;
    std::vector<Bytes> chunks;
    std::size_t data_read;  // bytes of data the reader yields
    bool ended;             // it then reads the end of the stream
    bool failed;            // or an error, or bytes it cannot open
  };
  const Seed seeds[] = {
      {"data-then-close-notify", {record_chunk(kData, text), record_chunk(kAlertInner, close_notify)}, 300, true, false},
      // In one read: the data, then the alert's error, never an end.
      {"data-then-fatal-alert", {record_chunk(kData & 0x7f, text), record_chunk(kAlertInner, fatal)}, 300, false, true},
      {"empty-record-and-ticket",
       {record_chunk(kData, {}), record_chunk(kHandshakeInner, ticket), record_chunk(kData | 0x10, text)}, 300, false,
       false},
      {"records-at-and-over-the-limit", {record_chunk(kData, full), record_chunk(kData, over)}, full.size() + over.size(),
       false, false},
      {"plaintext-ccs-and-alert",
       {record_chunk(kPlain, Bytes{1}, tls::kChangeCipherSpec), record_chunk(kData, text),
        record_chunk(kPlain, fatal, tls::kAlert)},
       300, false, true},
      {"corrupt-after-data", {record_chunk(kData & 0x7f, text), record_chunk(kCorrupt, text)}, 300, false, true},
  };
  for (const Seed& seed : seeds) {
    SCOPED_TRACE(seed.name);
    Bytes bytes;
    for (const Bytes& chunk : seed.chunks) append(bytes, chunk);
    tw_fuzz::records::Harness harness;
    harness.add(bytes);  // aborts when what the reader yields breaks a rule
    EXPECT_EQ(harness.received().size(), seed.data_read);
    EXPECT_EQ(harness.ended(), seed.ended);
    EXPECT_EQ(harness.stopped(), seed.failed);
    write_seed("fuzz/tls_records", std::string(seed.name) + ".bin", bytes);
  }
}

}  // namespace
}  // namespace tw_proto::reality
