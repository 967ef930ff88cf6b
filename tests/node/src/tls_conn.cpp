#include "tls_conn.h"

#include <sys/socket.h>

namespace test_node {

TlsConn::TlsConn(int fd, Bytes buffered, RecordKeys rx, RecordKeys tx, const Knobs& knobs,
                 Millis timeout, const std::atomic<bool>& stop)
    : fd_(fd), rbuf_(std::move(buffered)), rx_(std::move(rx)), tx_(std::move(tx)),
      knobs_(knobs), timeout_(timeout), read_timeout_(timeout), stop_(stop) {}

TlsConn::Read TlsConn::read_app(Bytes& out, std::string& error) {
  for (;;) {
    RecordView rec;
    Split s = front_record(rbuf_, rec);
    if (s == Split::Bad) {
      error = "oversized record from the client";
      return Read::Error;
    }
    if (s == Split::NeedMore) {
      std::uint8_t buf[65536];
      long n = read_some(fd_, buf, sizeof buf, read_timeout_, stop_);
      if (n == 0) return Read::Eof;
      if (n < 0) {
        error = "read from the client failed or timed out";
        return Read::Error;
      }
      rbuf_.insert(rbuf_.end(), buf, buf + n);
      continue;
    }
    std::size_t used = rec.header.size() + rec.body.size();
    std::uint8_t type = rec.type;
    std::optional<Opened> opened;
    if (type == kApplicationData) opened = open_record(rx_, rec.header, rec.body);
    rbuf_.erase(rbuf_.begin(), rbuf_.begin() + static_cast<std::ptrdiff_t>(used));
    if (type == kChangeCipherSpec) continue;
    if (type != kApplicationData) {
      error = "unprotected record of type " + std::to_string(type) + " from the client";
      return Read::Error;
    }
    if (!opened) {
      error = "a client record does not open";
      return Read::Error;
    }
    if (opened->type == kAlert) {
      if (opened->content.size() >= 2 && opened->content[1] == 0) return Read::Eof;
      error = "alert from the client";
      return Read::Error;
    }
    if (opened->type == kHandshake) continue;  // post-handshake messages are ignored
    if (opened->type != kApplicationData) {
      error = "unexpected inner record type";
      return Read::Error;
    }
    if (opened->content.empty()) continue;
    out = std::move(opened->content);
    return Read::Data;
  }
}

TlsConn::Read TlsConn::read_raw(Bytes& out) {
  if (!rbuf_.empty()) {
    out = std::move(rbuf_);
    rbuf_.clear();
    return Read::Data;
  }
  out.resize(65536);
  long n = read_some(fd_, out.data(), out.size(), read_timeout_, stop_);
  if (n <= 0) {
    out.clear();
    return n == 0 ? Read::Eof : Read::Error;
  }
  out.resize(static_cast<std::size_t>(n));
  return Read::Data;
}

bool TlsConn::write_records(std::uint8_t type, ByteView content, const std::uint8_t* alert) {
  std::lock_guard lock(write_mutex_);
  Bytes wire;
  std::size_t step = std::max<std::size_t>(1, std::min<std::size_t>(knobs_.max_record_content, 16384));
  std::size_t at = 0;
  do {
    std::size_t n = std::min(step, content.size() - at);
    auto rec = seal_record(tx_, type, content.subspan(at, n), knobs_.record_padding);
    if (!rec) return false;
    if (type == kApplicationData && knobs_.corrupt_record == app_records_++) (*rec)[5] ^= 0x80;
    put_bytes(wire, *rec);
    at += n;
  } while (at < content.size());
  if (alert) {
    auto rec = seal_record(tx_, kAlert, ByteView(alert, 2), knobs_.record_padding);
    if (!rec) return false;
    put_bytes(wire, *rec);
  }
  return write_all(fd_, wire, timeout_, stop_);
}

bool TlsConn::write_app(ByteView data) { return write_records(kApplicationData, data); }
bool TlsConn::write_app_then_alert(ByteView data, std::uint8_t description) {
  const std::uint8_t alert[2] = {2, description};
  return write_records(kApplicationData, data, alert);
}
bool TlsConn::write_handshake(ByteView message) { return write_records(kHandshake, message); }

bool TlsConn::write_raw(ByteView data) {
  std::lock_guard lock(write_mutex_);
  return write_all(fd_, data, timeout_, stop_);
}

bool TlsConn::send_alert(std::uint8_t level, std::uint8_t description) {
  const std::uint8_t alert[2] = {level, description};
  return write_records(kAlert, alert);
}

void TlsConn::shutdown_write() { ::shutdown(fd_, SHUT_WR); }
void TlsConn::abort() { ::shutdown(fd_, SHUT_RDWR); }

}  // namespace test_node
