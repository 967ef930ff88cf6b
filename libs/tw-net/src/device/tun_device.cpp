// The tunnel adapter of a session and its DNS servers.
#include <fmt/format.h>

#include "adapter_dns.h"
#include "tw/log.h"
#include "tw_net/device.h"

namespace tw_net {
namespace device {

// The /32 puts only the session's own address on the adapter, so wider traffic needs the routes
// added separately. With ipv6 set, each session gets the same fixed address.
platform::TunSettings tun_settings(const SessionConfig& config) {
  platform::TunSettings s;
  s.name = config.tun_name;
  s.address = config.tun_addr;
  s.prefix = 32;
  s.mtu = config.mtu;
  if (config.ipv6) s.address6 = asio::ip::make_address_v6("fd00:7477::2");
  return s;
}

namespace {
void log_up(const SessionConfig& config, const TunDevice& d) {
  TW_INFO("tw_net::device", "TUN {} (#{}) up: {}/32, mtu {}", d.name, d.if_index,
          config.tun_addr.to_string(), config.mtu);
}
}  // namespace

tw::Result<TunDevice> create_tun_device(const SessionConfig& config, asio::any_io_executor executor) {
  auto created = platform::create_tun(tun_settings(config), std::move(executor));
  if (!created) {
    return tw::fail(std::move(created.error()).context("create TUN device (administrator rights required)"));
  }
  // The final true marks an adapter made here, which makes set_adapter_dns also call
  // put_system_dns. adopt_tun_device leaves that field at its default.
  TunDevice d{(*created)->name(), *created, (*created)->if_index(), true};
  log_up(config, d);
  return d;
}

TunDevice adopt_tun_device(const SessionConfig& config, std::shared_ptr<platform::TunDevice> device) {
  TunDevice d{device->name(), device, device->if_index()};
  log_up(config, d);
  return d;
}

}  // namespace device

namespace windows {

// An empty server list succeeds and leaves earlier settings as they are. The device gets the
// servers before the system does, so a failure in the second step returns an error with the device
// already set.
tw::Status set_adapter_dns(const SessionConfig& config, const TunDevice& device) {
  if (config.dns.empty()) return {};
  if (auto s = device.device->set_dns(config.dns); !s) {
    return tw::fail(std::move(s.error()).context("set DNS on the Tarnwell adapter"));
  }
  if (device.system_adapter) {
    if (auto s = device::put_system_dns(device.if_index, config.dns); !s) {
      return tw::fail(std::move(s.error()).context("set DNS on the Tarnwell adapter"));
    }
  }
  std::string list;
  for (const auto& a : config.dns) {
    if (!list.empty()) list += ", ";
    list += a.to_string();
  }
  TW_INFO("tw_net::windows", "DNS [{}] on {}", list, device.name);
  return {};
}

}  // namespace windows
}  // namespace tw_net
