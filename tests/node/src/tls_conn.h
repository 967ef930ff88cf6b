#pragma once
// The node's TLS 1.3 connection after the handshake: application records both ways,
// and raw bytes once Vision switches a direction to direct copy.

#include <mutex>

#include "socket_io.h"
#include "test_node/node.h"
#include "test_node/records.h"

namespace test_node {

class TlsConn {
 public:
  TlsConn(int fd, Bytes buffered, RecordKeys rx, RecordKeys tx, const Knobs& knobs,
          Millis timeout, const std::atomic<bool>& stop);

  enum class Read { Data, Eof, Error };
  // The content of the next application-data record (one record per call).
  Read read_app(Bytes& out, std::string& error);
  // Bytes after the last record read, then whatever the socket brings.
  Read read_raw(Bytes& out);

  bool write_app(ByteView data);
  // The data's records and a fatal alert record in one TCP write.
  bool write_app_then_alert(ByteView data, std::uint8_t description);
  bool write_handshake(ByteView message);
  bool write_raw(ByteView data);
  bool send_alert(std::uint8_t level, std::uint8_t description);
  void shutdown_write();
  // Drops the TCP connection at once (both directions).
  void abort();
  int fd() const { return fd_; }
  void set_read_timeout(Millis t) { read_timeout_ = t; }

 private:
  bool write_records(std::uint8_t type, ByteView content, const std::uint8_t* alert = nullptr);

  int fd_;
  Bytes rbuf_;
  RecordKeys rx_;
  std::mutex write_mutex_;
  RecordKeys tx_;
  const Knobs& knobs_;
  Millis timeout_;
  Millis read_timeout_;
  const std::atomic<bool>& stop_;
  std::size_t app_records_ = 0;
};

}  // namespace test_node
