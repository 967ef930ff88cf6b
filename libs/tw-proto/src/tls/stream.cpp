#include "tw_proto/tls/stream.h"

#include <algorithm>

#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace tw_proto::tls {

tw::Error io_error(const std::error_code& code) { return tw::Error(code.message(), code); }

asio::awaitable<tw::Result<Bytes>> read_available(asio::ip::tcp::socket& socket) {
  std::error_code code;
  std::size_t ready = socket.available(code);
  if (code) ready = 0;
  if (ready == 0) {
    co_await socket.async_wait(asio::socket_base::wait_read, asio::redirect_error(asio::use_awaitable, code));
    if (code) co_return tw::fail(io_error(code));
    ready = socket.available(code);
    if (code) ready = 0;
  }
  // Readable with nothing queued: the end of the stream or an error, which the read reports.
  Bytes chunk(std::clamp<std::size_t>(ready, 1, kReadChunk));
  const std::size_t n =
      co_await socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, code));
  if (code == asio::error::eof || (!code && n == 0)) co_return Bytes{};
  if (code) co_return tw::fail(io_error(code));
  if (n < chunk.size()) {
    chunk.resize(n);
    chunk.shrink_to_fit();
  }
  co_return chunk;
}

RecordReader::RecordReader(crypto::Aead aead, const crypto::Nonce& iv, Bytes initial)
    : aead_(std::move(aead)), iv_(iv), buffer_(std::move(initial)) {}

namespace {

// close_notify (description 0) ends the stream; its level is not looked at.
bool is_close_notify(ByteView alert) { return alert.size() == 2 && alert[1] == 0; }

constexpr std::uint8_t kFatalLevel = 2;
bool is_fatal(ByteView alert) { return !alert.empty() && alert[0] == kFatalLevel; }

}  // namespace

RecordReader::Walk RecordReader::walk_records() {
  Walk walk;
  // The content of the whole records buffered, as an upper bound, so that the chunk's
  // allocation fits its bytes.
  std::size_t bound = 0;
  for (std::size_t at = 0; at < buffer_.size();) {
    const std::size_t length = whole_record_length(ByteView(buffer_).subspan(at));
    if (length == 0) break;
    bound += length - kRecordHeaderLen;
    at += length;
  }
  walk.output.reserve(bound);

  std::size_t at = 0;
  while (at < buffer_.size() && walk.stop == Stop::none) {
    const ByteView rest = ByteView(buffer_).subspan(at);
    const std::size_t length = whole_record_length(rest);
    if (length == 0) break;
    const ByteView body = rest.subspan(kRecordHeaderLen, length - kRecordHeaderLen);
    if (rest[0] == kApplicationData) {
      auto opened = open_record(body, aead_, iv_, sequence_++, rest.first(kRecordHeaderLen));
      if (!opened) {
        // The record and all after it go to the caller as they are.
        walk.stop = Stop::unopened;
        walk.raw.assign(rest.begin(), rest.end());
        buffer_.clear();
        at = 0;
        break;
      }
      if (opened->content_type == kAlert) {
        // Only a protected close_notify is the end of the stream: one in the clear could
        // come from anyone on the path and would pass a cut-off stream for a whole one.
        if (is_close_notify(opened->content)) {
          walk.stop = Stop::close_notify;
        } else {
          walk.stop = Stop::alert;
          walk.fatal = is_fatal(opened->content);
        }
      } else if (opened->content_type != kHandshake) {
        append(walk.output, opened->content);
      }
    } else if (rest[0] == kAlert) {
      walk.stop = Stop::alert;
      walk.fatal = is_fatal(body);
    }
    at += length;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at));
  if (buffer_.empty()) Bytes().swap(buffer_);  // nothing held between reads
  return walk;
}

std::optional<ReadOutcome> RecordReader::next() {
  if (closed_) return ReadOutcome::end();
  if (failed_) return ReadOutcome::failure(*failed_);
  Walk walk = walk_records();
  const bool data = !walk.output.empty();
  std::optional<ReadOutcome> outcome;
  switch (walk.stop) {
    case Stop::none:
      // Without content the socket must be read.
      if (data) outcome = ReadOutcome::data(std::move(walk.output));
      break;
    case Stop::close_notify:
      // Nothing after close_notify is read; data before it still comes first.
      closed_ = true;
      buffer_.clear();
      outcome = data ? ReadOutcome::data(std::move(walk.output)) : ReadOutcome::end();
      break;
    case Stop::alert:
      if (!data) {
        outcome = ReadOutcome::failure(io_other("TLS Alert received"));
      } else {
        if (walk.fatal) {
          // The peer aborted: the data comes now, and the stream fails from the next read
          // on, so that a connection cut after the alert never reads as a whole stream.
          failed_ = io_other("TLS Alert received");
          Bytes().swap(buffer_);
        }
        outcome = ReadOutcome::data(std::move(walk.output));
      }
      break;
    case Stop::unopened:
      if (data) {
        buffer_ = std::move(walk.raw);  // the next read hands them over
        outcome = ReadOutcome::data(std::move(walk.output));
      } else {
        outcome = ReadOutcome::raw(std::move(walk.raw));
      }
      break;
  }
  return outcome;
}

RecordWriter::RecordWriter(crypto::Aead aead, const crypto::Nonce& iv) : aead_(std::move(aead)), iv_(iv) {}

std::expected<Bytes, RecordError> RecordWriter::seal_application_data(ByteView content) {
  const std::size_t records = content.empty() ? 1 : (content.size() + kMaxRecordContent - 1) / kMaxRecordContent;
  Bytes out;
  out.reserve(content.size() + 22 * (content.size() / kMaxRecordContent) + 22);
  std::optional<RecordError> failure;
  for (std::size_t i = 0; i < records; ++i) {
    const ByteView piece = content.subspan(i * kMaxRecordContent,
                                           std::min(kMaxRecordContent, content.size() - i * kMaxRecordContent));
    const std::uint64_t sequence = sequence_++;
    if (failure) continue;
    auto sealed = seal_record_into(out, piece, kApplicationData, aead_, iv_, sequence);
    if (!sealed) failure = sealed.error();
  }
  if (failure) return std::unexpected(*failure);
  return out;
}

std::expected<Bytes, RecordError> RecordWriter::seal_close_notify() {
  const std::uint8_t alert[2] = {0x01, 0x00};
  return seal_record(alert, kAlert, aead_, iv_, sequence_++);
}

asio::awaitable<ReadOutcome> TlsReader::read_plaintext() {
  for (;;) {
    std::optional<ReadOutcome> outcome = records_.next();
    if (outcome) co_return std::move(*outcome);
    tw::Result<Bytes> chunk = co_await read_available(*socket_);
    if (!chunk) co_return ReadOutcome::failure(std::move(chunk.error()));
    if (chunk->empty()) co_return ReadOutcome::end();
    records_.feed(*chunk);
  }
}

TlsWriter::TlsWriter(SharedSocket socket, RecordWriter records)
    : socket_(std::move(socket)), records_(std::move(records)) {}

TlsWriter::TlsWriter(TlsWriter&& other) noexcept
    : socket_(std::move(other.socket_)),
      records_(std::move(other.records_)),
      shutdown_pending_(std::exchange(other.shutdown_pending_, false)) {}

TlsWriter& TlsWriter::operator=(TlsWriter&& other) noexcept {
  if (this != &other) {
    if (shutdown_pending_ && socket_) {
      std::error_code ignored;
      socket_->shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    }
    socket_ = std::move(other.socket_);
    records_ = std::move(other.records_);
    shutdown_pending_ = std::exchange(other.shutdown_pending_, false);
  }
  return *this;
}

TlsWriter::~TlsWriter() {
  if (shutdown_pending_ && socket_) {
    std::error_code ignored;
    socket_->shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  }
}

asio::awaitable<tw::Status> TlsWriter::write_raw(ByteView bytes) {
  if (bytes.empty()) co_return tw::Status{};
  std::error_code code;
  const std::size_t n =
      co_await asio::async_write(*socket_, asio::buffer(bytes.data(), bytes.size()),
                                 asio::redirect_error(asio::use_awaitable, code));
  if (code) co_return tw::fail(io_error(code));
  if (n == 0) co_return tw::fail(io_write_zero());
  co_return tw::Status{};
}

asio::awaitable<tw::Status> TlsWriter::write_all(ByteView bytes) {
  auto sealed = records_.seal_application_data(bytes);
  if (!sealed) co_return tw::fail(sealed.error().to_io_error());
  const Bytes records = std::move(*sealed);
  tw::Status written = co_await write_raw(records);
  co_return written;
}

tw::Status TlsWriter::shutdown_socket() {
  shutdown_pending_ = false;
  std::error_code code;
  socket_->shutdown(asio::ip::tcp::socket::shutdown_send, code);
  if (code && code != asio::error::not_connected) return tw::fail(io_error(code));
  return {};
}

asio::awaitable<tw::Status> TlsWriter::shutdown() {
  auto alert = records_.seal_close_notify();
  if (alert) {
    const Bytes record = std::move(*alert);
    tw::Status ignored = co_await write_raw(record);
    (void)ignored;
  }
  co_return shutdown_socket();
}

}  // namespace tw_proto::tls
