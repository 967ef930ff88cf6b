/*
 * Binds sockets to the physical network interface so that their traffic stays out of the tunnel.
 * protect gets the interface from current_interface, which caches the route table lookup for
 * cache_for_, and then binds the socket. The cached index and its time are guarded by one mutex;
 * the tunnel index is atomic.
 */
#include "tw_net/protect.h"

#include "tw/log.h"
#include "tw_net/routes.h"

namespace tw_net {

namespace windows {

// IPv6 gets the lowest byte first, IPv4 the highest: index 5 gives 5,0,0,0 for IPv6 and 0,0,0,5
// for IPv4.
std::array<std::uint8_t, 4> unicast_if_bytes(bool ipv6, std::uint32_t index) {
  if (ipv6) {
    return {static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8),
            static_cast<std::uint8_t>(index >> 16), static_cast<std::uint8_t>(index >> 24)};
  }
  return {static_cast<std::uint8_t>(index >> 24), static_cast<std::uint8_t>(index >> 16),
          static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)};
}

}  // namespace windows

SocketProtector::SocketProtector(std::shared_ptr<platform::RouteTable> routes, Clock clock, std::chrono::seconds cache_for)
    : routes_(std::move(routes)), shared_(std::make_shared<Shared>()), clock_(std::move(clock)), cache_for_(cache_for) {}

// Stores the index before dropping the cache, so the next lookup already excludes the new tunnel.
void SocketProtector::set_tunnel_index(std::uint32_t index) const {
  shared_->tunnel_index.store(index);
  std::lock_guard lock(shared_->mutex);
  shared_->looked_up_at.reset();
}

tw::Result<std::uint32_t> SocketProtector::current_interface() const {
  std::lock_guard lock(shared_->mutex);
  const auto now = clock_();
  // A clock that reads earlier than the last lookup counts as still fresh.
  if (shared_->looked_up_at && (now < *shared_->looked_up_at || now - *shared_->looked_up_at < cache_for_)) {
    return shared_->if_index;
  }
  // The lookup runs under the lock: concurrent callers wait for it instead of repeating it.
  const std::uint32_t tunnel = shared_->tunnel_index.load();
  // Zero stands for no tunnel, so nothing is excluded then.
  const auto egress = routes::physical_egress(*routes_, tunnel != 0 ? std::optional(tunnel) : std::nullopt);
  if (!egress) {
    // A failure is not cached: the next call looks again. Clearing the index also makes the next
    // success log its interface.
    shared_->looked_up_at.reset();
    shared_->if_index = 0;
    return tw::fail(tw::Error("no physical network interface to bind to", std::make_error_code(std::errc::not_connected)));
  }
  if (shared_->if_index != egress->if_index) {
    TW_INFO("tw_net::protect", "protected sockets bound to interface #{}", egress->if_index);
  }
  shared_->looked_up_at = now;
  shared_->if_index = egress->if_index;
  return egress->if_index;
}

tw::Status SocketProtector::protect(tw_engine::net::NativeSocket socket) const {
  auto index = current_interface();
  if (!index) return tw::fail(std::move(index).error());
  return windows::bind_to_interface(socket, *index);
}

}  // namespace tw_net
