#pragma once
// Tests only: an in-memory TUN device and the far side that plays the operating system.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "platform/tun.h"

namespace platform {

// The far side of an in-memory TUN device: what the operating system would do with the
// packets. Thread-safe.
class FakeTunPeer {
 public:
  virtual ~FakeTunPeer() = default;
  // A packet the device will receive.
  virtual void inject(std::vector<std::uint8_t> packet) = 0;
  // The next packet the device sent, waiting up to `limit`; nothing when none came.
  virtual std::optional<std::vector<std::uint8_t>> take(std::chrono::milliseconds limit) = 0;
  // Packets sent and not yet taken.
  virtual std::size_t pending() const = 0;
  // The next receive fails once with this OS error before reading (EINTR, EIO, ...).
  virtual void fail_next_receive(int os_error) = 0;
  // Every send fails with this OS error while set (0 clears it).
  virtual void fail_sends(int os_error) = 0;
  // Sends wait while set, as on a device that does not drain.
  virtual void stall_sends(bool stalled) = 0;
  // Receives in progress or completed so far (a test waits until the reader is parked).
  virtual std::size_t receive_calls() const = 0;
};

struct FakeTunPair {
  std::shared_ptr<TunDevice> device;
  std::shared_ptr<FakeTunPeer> peer;
};

// An in-memory device named `name`; its operations complete on `executor`.
FakeTunPair make_fake_tun_pair(asio::any_io_executor executor, std::string name = "twtun0",
                               std::uint32_t if_index = 1);

}  // namespace platform
