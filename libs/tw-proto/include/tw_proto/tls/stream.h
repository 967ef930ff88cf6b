#pragma once
// The record streams over one TCP connection after the handshake. The reader and the
// writer half share the socket and may run in two coroutines at once, provided both run
// on the socket's executor (a strand when the io_context has several threads). The
// record work itself (RecordReader, RecordWriter) is pure and tested on bytes.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "tw/result.h"
#include "tw_proto/bytes.h"
#include "tw_proto/crypto.h"
#include "tw_proto/errors.h"
#include "tw_proto/tls/record.h"

namespace tw_proto::tls {

// Each socket read takes at most this many bytes into a fresh buffer.
inline constexpr std::size_t kReadChunk = 65536;

// One read of what the socket holds (at most kReadChunk) into a buffer of that size,
// after waiting until it is readable: an idle connection holds no read buffer. Empty at
// the end of the stream.
asio::awaitable<tw::Result<Bytes>> read_available(asio::ip::tcp::socket& socket);

struct ReadOutcome {
  enum class Kind {
    Data,   // `bytes` holds content, never empty
    End,    // the peer closed the stream, or sent close_notify
    Raw,    // `bytes` holds a record that failed to open and everything after it
    Error,  // `error` says why
  };
  Kind kind;
  Bytes bytes;
  std::optional<tw::Error> error;

  static ReadOutcome data(Bytes b) { return {Kind::Data, std::move(b), std::nullopt}; }
  static ReadOutcome end() { return {Kind::End, {}, std::nullopt}; }
  static ReadOutcome raw(Bytes b) { return {Kind::Raw, std::move(b), std::nullopt}; }
  static ReadOutcome failure(tw::Error e) { return {Kind::Error, {}, std::move(e)}; }
};

// The reading side's records: walks the buffered bytes and decides what a read yields.
class RecordReader {
 public:
  RecordReader(crypto::Aead aead, const crypto::Nonce& iv, Bytes initial = {});

  // The next outcome from what is buffered, or nullopt when the socket must be read.
  // After a protected close_notify every call yields End. A fatal alert that follows data
  // lets the data through, then every call yields the alert's error.
  std::optional<ReadOutcome> next();
  void feed(ByteView bytes) { append(buffer_, bytes); }
  // Hands over the buffered bytes (the Vision switch to direct copy).
  Bytes take_buffered() { return std::exchange(buffer_, {}); }
  std::size_t buffered() const { return buffer_.size(); }
  std::uint64_t sequence() const { return sequence_; }

 private:
  // What ended a walk over the buffered whole records: nothing (every whole record was
  // read), close_notify, another alert, or a record that did not open.
  enum class Stop { none, close_notify, alert, unopened };
  struct Walk {
    Stop stop = Stop::none;
    Bytes output;        // the content of the records before the stop
    Bytes raw;           // unopened: that record and everything after it
    bool fatal = false;  // alert: at the fatal level
  };
  // Reads the whole records buffered up to the first stop and drops them from the buffer.
  Walk walk_records();

  crypto::Aead aead_;
  crypto::Nonce iv_;
  std::uint64_t sequence_ = 0;
  Bytes buffer_;
  bool closed_ = false;  // close_notify was read
  std::optional<tw::Error> failed_;  // a fatal alert came after data
};

// The writing side's records: content cut into 16,384-byte records, sealed in order.
class RecordWriter {
 public:
  RecordWriter(crypto::Aead aead, const crypto::Nonce& iv);

  // All records of one write, in one buffer. The sequence advances once per record, also
  // for one whose sealing fails.
  std::expected<Bytes, RecordError> seal_application_data(ByteView content);
  // The close_notify alert (warning, close_notify) as a protected record.
  std::expected<Bytes, RecordError> seal_close_notify();
  std::uint64_t sequence() const { return sequence_; }

 private:
  crypto::Aead aead_;
  crypto::Nonce iv_;
  std::uint64_t sequence_ = 0;
};

using SharedSocket = std::shared_ptr<asio::ip::tcp::socket>;

// An I/O error from a socket error code, with the code as its kind.
tw::Error io_error(const std::error_code& code);

class TlsReader {
 public:
  TlsReader(SharedSocket socket, RecordReader records) : socket_(std::move(socket)), records_(std::move(records)) {}

  // Data, the end of the stream, raw bytes (only when no data came first) or an error.
  asio::awaitable<ReadOutcome> read_plaintext();

  RecordReader& records() { return records_; }
  asio::ip::tcp::socket& socket() { return *socket_; }

 private:
  SharedSocket socket_;
  RecordReader records_;
};

class TlsWriter {
 public:
  TlsWriter(SharedSocket socket, RecordWriter records);
  TlsWriter(TlsWriter&& other) noexcept;
  TlsWriter& operator=(TlsWriter&& other) noexcept;
  // Shuts down the sending side (without an alert) unless shutdown() already did.
  ~TlsWriter();

  // Seals `bytes` and writes all records in one write; `bytes` must outlive the call.
  asio::awaitable<tw::Status> write_all(ByteView bytes);
  // Sends close_notify (failures ignored) and shuts down the sending side.
  asio::awaitable<tw::Status> shutdown();
  // Writes bytes to the socket unchanged (after the Vision switch).
  asio::awaitable<tw::Status> write_raw(ByteView bytes);
  // Shuts down the sending side without an alert.
  tw::Status shutdown_socket();

  RecordWriter& records() { return records_; }
  asio::ip::tcp::socket& socket() { return *socket_; }

 private:
  SharedSocket socket_;
  RecordWriter records_;
  bool shutdown_pending_ = true;
};

struct TlsStream {
  TlsReader reader;
  TlsWriter writer;
};

}  // namespace tw_proto::tls
