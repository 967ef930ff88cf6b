#pragma once
// Blocking socket helpers whose every wait is bounded and ends early when the node stops.

#include <atomic>
#include <chrono>
#include <string>

#include "test_node/bytes.h"

namespace test_node {

using Millis = std::chrono::milliseconds;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  ~Fd();
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

enum class Wait { Ready, Timeout, Stopped, Error };
Wait wait_for(int fd, short events, Millis timeout, const std::atomic<bool>& stop);

// > 0 bytes read, 0 at the end of the stream, -1 on error, timeout or stop.
long read_some(int fd, std::uint8_t* buf, std::size_t n, Millis timeout,
               const std::atomic<bool>& stop);
bool write_all(int fd, ByteView data, Millis timeout, const std::atomic<bool>& stop);
// Waits for the peer to close, the timeout or the stop, discarding what arrives.
void hold(int fd, Millis timeout, const std::atomic<bool>& stop);

Fd connect_tcp(const std::string& host, std::uint16_t port, Millis timeout,
               const std::atomic<bool>& stop, std::string& error);
Fd connect_udp(const std::string& host, std::uint16_t port, std::string& error);

}  // namespace test_node
