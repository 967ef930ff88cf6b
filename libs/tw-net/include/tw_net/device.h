#pragma once
// The session's tunnel adapter, and the DNS servers put on it.

#include <cstdint>
#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>

#include "platform/tun.h"
#include "tw/result.h"
#include "tw_net/session_config.h"

namespace tw_net {

struct TunDevice {
  std::string name;
  std::shared_ptr<platform::TunDevice> device;
  std::uint32_t if_index = 0;
  // The system's own adapter (not an in-memory one): on Windows its DNS servers are set
  // in the system too.
  bool system_adapter = false;
};

namespace device {

// The adapter settings of a session: tun_addr/32, the MTU, fd00:7477::2/128 when ipv6.
platform::TunSettings tun_settings(const SessionConfig& config);

// Creates the adapter (root only) with its I/O on `executor`; logs "TUN {} (#{}) up: ...".
tw::Result<TunDevice> create_tun_device(const SessionConfig& config, asio::any_io_executor executor);

// The same over a device made elsewhere (the in-memory pair in tests).
TunDevice adopt_tun_device(const SessionConfig& config, std::shared_ptr<platform::TunDevice> device);

}  // namespace device

namespace windows {

// Puts config.dns on the adapter; an empty list leaves it alone. Logs "DNS [..] on {}".
tw::Status set_adapter_dns(const SessionConfig& config, const TunDevice& device);

}  // namespace windows

}  // namespace tw_net
