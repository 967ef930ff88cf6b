#include "tw_proto/reality/handshake.h"

#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "tw/async/timeout.h"
#include "tw_proto/reality.h"
#include "tw_proto/reality/flight.h"
#include "tw_proto/tls/key_schedule.h"
#include "tw_proto/tls/server_hello.h"

namespace tw_proto::reality {
namespace {

using Outcome = std::expected<tls::TlsStream, TlsError>;

asio::awaitable<tw::Status> write_whole(asio::ip::tcp::socket& socket, const Bytes& bytes) {
  std::error_code code;
  const std::size_t n =
      co_await asio::async_write(socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, code));
  if (code) co_return tw::fail(tls::io_error(code));
  if (n == 0) co_return tw::fail(io_write_zero());
  co_return tw::Status{};
}

// Reads until the buffer holds `wanted` bytes; false at the end of the stream.
asio::awaitable<std::expected<bool, TlsError>> read_at_least(asio::ip::tcp::socket& socket, Bytes& buffer,
                                                             std::size_t wanted) {
  while (buffer.size() < wanted) {
    auto n = co_await read_handshake(socket, buffer);
    if (!n) co_return std::unexpected(TlsError::io(std::move(n.error())));
    if (*n == 0) co_return false;
  }
  co_return true;
}

// One more read for a record not yet complete, within the buffer limit.
asio::awaitable<std::expected<void, TlsError>> read_more(asio::ip::tcp::socket& socket, Bytes& buffer) {
  if (buffer.size() > kHandshakeBufferLimit) co_return std::unexpected(TlsError::too_large());
  auto n = co_await read_handshake(socket, buffer);
  if (!n) co_return std::unexpected(TlsError::io(std::move(n.error())));
  if (*n == 0) co_return std::unexpected(TlsError::closed());
  co_return std::expected<void, TlsError>{};
}

asio::awaitable<Outcome> run(asio::ip::tcp::socket tcp, RealityParams params, HandshakeSecrets secrets) {
  auto socket = std::make_shared<asio::ip::tcp::socket>(std::move(tcp));

  const crypto::X25519Key key_share(secrets.key_share_secret);
  auto sealed =
      seal_client_hello(params, secrets.client_random, secrets.hello_seed, key_share, secrets.unix_time);
  if (!sealed) co_return std::unexpected(TlsError::crypto(sealed.error()));
  Bytes transcript(sealed->record.begin() + tls::kRecordHeaderLen, sealed->record.end());
  const std::array<std::uint8_t, 32> auth_key = sealed->auth_key;

  tw::Status sent = co_await write_whole(*socket, sealed->record);
  if (!sent) co_return std::unexpected(TlsError::io(std::move(sent.error())));

  Bytes buffer;
  auto got = co_await read_at_least(*socket, buffer, 5);
  if (!got) co_return std::unexpected(std::move(got.error()));
  if (!*got) co_return std::unexpected(TlsError::no_response());
  if (buffer[0] == tls::kAlert) {
    const std::uint8_t level = buffer.size() > 5 ? buffer[5] : 0;
    const std::uint8_t description = buffer.size() > 6 ? buffer[6] : 0;
    co_return std::unexpected(TlsError::alert(level, description));
  }
  if (buffer[0] != tls::kHandshake) co_return std::unexpected(TlsError::unexpected_content_type(buffer[0]));

  // Records are taken as they arrive: a short first answer (a HelloRetryRequest is 93
  // bytes) is read whole without waiting for more, and a ServerHello split over several
  // TCP segments is read to its end.
  tls::ServerHelloRecord at{};
  for (;;) {
    auto found = tls::find_server_hello(buffer);
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (const auto* record = std::get_if<tls::ServerHelloRecord>(&*found)) {
      at = *record;
      break;
    }
    auto more = co_await read_more(*socket, buffer);
    if (!more) co_return std::unexpected(std::move(more.error()));
  }
  const ByteView hello_record = ByteView(buffer).subspan(at.offset, at.length);
  auto hello = tls::parse_server_hello(hello_record);
  if (!hello) co_return std::unexpected(std::move(hello.error()));
  const auto suite = tls::SuiteParams::of(hello->suite);
  if (!suite) co_return std::unexpected(TlsError::unsupported_cipher(hello->suite));

  auto shared = key_share.shared(hello->x25519_share);
  if (!shared) co_return std::unexpected(TlsError::crypto(shared.error()));
  append(transcript, hello_record.subspan(tls::kRecordHeaderLen));
  tls::HandshakeKeys keys = tls::handshake_keys(*suite, *shared, transcript);
  auto flight = ServerFlight::create(*suite, std::move(keys), auth_key, std::move(transcript));
  if (!flight) co_return std::unexpected(std::move(flight.error()));

  std::size_t finished_end = 0;
  for (;;) {
    auto step = flight->advance(buffer);
    if (!step) co_return std::unexpected(std::move(step.error()));
    if (*step) {
      finished_end = **step;
      break;
    }
    auto more = co_await read_more(*socket, buffer);
    if (!more) co_return std::unexpected(std::move(more.error()));
  }
  Bytes leftover(buffer.begin() + static_cast<std::ptrdiff_t>(finished_end), buffer.end());

  auto finish = finish_client(*suite, flight->keys(), flight->transcript());
  if (!finish) co_return std::unexpected(std::move(finish.error()));
  sent = co_await write_whole(*socket, finish->flight);
  if (!sent) co_return std::unexpected(TlsError::io(std::move(sent.error())));

  auto read_cipher = suite->cipher(finish->keys.server_key);
  if (!read_cipher) co_return std::unexpected(TlsError::io(read_cipher.error().to_io_error()));
  auto write_cipher = suite->cipher(finish->keys.client_key);
  if (!write_cipher) co_return std::unexpected(TlsError::io(write_cipher.error().to_io_error()));
  tls::RecordReader reader(std::move(*read_cipher), finish->keys.server_iv, std::move(leftover));
  tls::RecordWriter writer(std::move(*write_cipher), finish->keys.client_iv);
  co_return tls::TlsStream{tls::TlsReader(socket, std::move(reader)), tls::TlsWriter(socket, std::move(writer))};
}

}  // namespace

asio::awaitable<std::expected<std::size_t, tw::Error>> read_handshake(asio::ip::tcp::socket& socket, Bytes& buffer) {
  Bytes chunk(tls::kReadChunk, 0);
  std::error_code code;
  const std::size_t n =
      co_await socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, code));
  if (code == asio::error::eof) co_return std::size_t{0};
  if (code) co_return std::unexpected(tls::io_error(code));
  buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
  co_return n;
}

HandshakeSecrets HandshakeSecrets::draw() {
  HandshakeSecrets secrets{};
  crypto::random_bytes(secrets.client_random);
  crypto::random_bytes(secrets.key_share_secret);
  secrets.unix_time = reality::unix_time();
  secrets.hello_seed = tls::HelloSeed::draw();
  return secrets;
}

asio::awaitable<std::expected<tls::TlsStream, TlsError>> handshake_with(asio::ip::tcp::socket socket,
                                                                        RealityParams params,
                                                                        HandshakeSecrets secrets,
                                                                        std::chrono::steady_clock::duration timeout) {
  // Past the limit the handshake is cancelled at its current wait; its socket is dropped.
  auto run_handshake = run(std::move(socket), std::move(params), secrets);
  tw::Result<Outcome> outcome = co_await tw::async::with_timeout(timeout, std::move(run_handshake));
  // A handshake cancelled by the limit may still hand back its cancellation as a value.
  const bool cancelled = outcome && !*outcome && outcome->error().io_error() &&
                         outcome->error().io_error()->kind() == asio::error::operation_aborted;
  if (!outcome || cancelled) {
    co_return std::unexpected(TlsError::io(tls::io_error(std::make_error_code(std::errc::timed_out))));
  }
  co_return std::move(*outcome);
}

asio::awaitable<std::expected<tls::TlsStream, TlsError>> handshake(asio::ip::tcp::socket socket,
                                                                   const ClientConfig& config,
                                                                   std::chrono::steady_clock::duration timeout) {
  RealityParams params = config.reality_params();
  HandshakeSecrets secrets = HandshakeSecrets::draw();
  auto outcome = co_await handshake_with(std::move(socket), std::move(params), secrets, timeout);
  co_return outcome;
}

}  // namespace tw_proto::reality
