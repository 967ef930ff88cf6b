#pragma once
// Binds the privileged side's own sockets to the physical interface, so that they never
// loop back into the tunnel once its routes are in place.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/route_table.h"
#include "tw_engine/net.h"
#include "tw/result.h"

namespace tw_net {

namespace windows {
// The 4 bytes of IP_UNICAST_IF (IPv4: network byte order) or IPV6_UNICAST_IF (IPv6: host
// byte order, little-endian on x86) for an interface index.
std::array<std::uint8_t, 4> unicast_if_bytes(bool ipv6, std::uint32_t if_index);
// Binds the socket to the interface (SO_BINDTOIFINDEX on Linux, IP_UNICAST_IF and
// IPV6_UNICAST_IF on Windows). Errors carry the OS code, or "unexpected socket family {}".
tw::Status bind_to_interface(tw_engine::net::NativeSocket socket, std::uint32_t if_index);
}  // namespace windows

class SocketProtector {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit SocketProtector(std::shared_ptr<platform::RouteTable> routes,
                           Clock clock = std::chrono::steady_clock::now,
                           std::chrono::seconds cache_for = std::chrono::seconds(3));

  // Stores the tunnel adapter's index and forgets the cached lookup.
  void set_tunnel_index(std::uint32_t index) const;
  // The physical interface, looked up at most once per cache period.
  tw::Result<std::uint32_t> current_interface() const;
  // Binds the socket to the physical interface before it connects or binds.
  tw::Status protect(tw_engine::net::NativeSocket socket) const;

 private:
  struct Shared {
    std::atomic<std::uint32_t> tunnel_index{0};
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> looked_up_at;
    std::uint32_t if_index = 0;
  };
  std::shared_ptr<platform::RouteTable> routes_;
  std::shared_ptr<Shared> shared_;
  Clock clock_;
  std::chrono::seconds cache_for_;
};

}  // namespace tw_net
