// The TUN adapter of a session on Windows: a Wintun adapter with the session's addresses,
// MTU and metric set through the IP Helper functions.
#include <winsock2.h>
#include <windows.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <cstring>
#include <vector>

#include "platform/tun.h"
#include "platform/wintun.h"
#include "wintun_win32.h"

namespace platform {
namespace wintun {
namespace {

using winnet::narrow;
using winnet::win32_error;

NET_LUID to_luid(std::uint64_t value) {
  NET_LUID luid{};
  luid.Value = value;
  return luid;
}

// An address that is already present counts as success, so a repeated configuration does not fail
// here.
tw::Status add_address(const NET_LUID& luid, const asio::ip::address& address, std::uint8_t prefix) {
  MIB_UNICASTIPADDRESS_ROW row;
  ::InitializeUnicastIpAddressEntry(&row);
  row.InterfaceLuid = luid;
  if (address.is_v4()) {
    // to_bytes gives network byte order, which is what the socket address fields hold, so the
    // bytes are copied unswapped.
    const auto bytes = address.to_v4().to_bytes();
    row.Address.Ipv4.sin_family = AF_INET;
    std::memcpy(&row.Address.Ipv4.sin_addr, bytes.data(), bytes.size());
  } else {
    const auto bytes = address.to_v6().to_bytes();
    row.Address.Ipv6.sin6_family = AF_INET6;
    std::memcpy(&row.Address.Ipv6.sin6_addr, bytes.data(), bytes.size());
  }
  row.OnLinkPrefixLength = prefix;
  // Marks the address as preferred from the start, so it is usable without waiting for duplicate
  // address detection.
  row.DadState = IpDadStatePreferred;
  const DWORD rc = ::CreateUnicastIpAddressEntry(&row);
  if (rc != NO_ERROR && rc != ERROR_OBJECT_ALREADY_EXISTS) {
    return tw::fail(win32_error(rc).context("add address " + address.to_string() + "/" + std::to_string(prefix)));
  }
  return {};
}

// The MTU and the fixed metric 0 of one family. A system without IPv6 has no IPv6 row.
tw::Status set_interface(const NET_LUID& luid, ADDRESS_FAMILY family, std::uint16_t mtu, bool required) {
  const std::string what = family == AF_INET ? "IPv4" : "IPv6";
  MIB_IPINTERFACE_ROW row;
  ::InitializeIpInterfaceEntry(&row);
  row.Family = family;
  row.InterfaceLuid = luid;
  // The current row is read first because SetIpInterfaceEntry writes a whole row; fields not
  // changed below keep their present values.
  DWORD rc = ::GetIpInterfaceEntry(&row);
  // Only a missing row is excused, and only for a family the session can do without. Other errors
  // are reported even then.
  if (rc == ERROR_NOT_FOUND && !required) return {};
  if (rc != NO_ERROR) return tw::fail(win32_error(rc).context("read the " + what + " interface"));
  row.NlMtu = mtu;
  // Without this Windows would work out a metric itself and the fixed one would not apply.
  row.UseAutomaticMetric = FALSE;
  row.Metric = 0;
  if (family == AF_INET) row.SitePrefixLength = 0;  // the call refuses any other value for IPv4
  rc = ::SetIpInterfaceEntry(&row);
  if (rc != NO_ERROR) {
    return tw::fail(win32_error(rc).context("set " + what + " mtu " + std::to_string(mtu) + " and metric 0"));
  }
  return {};
}

}  // namespace

tw::Result<std::uint32_t> interface_index(std::uint64_t luid) {
  const NET_LUID value = to_luid(luid);
  NET_IFINDEX index = 0;
  const DWORD rc = ::ConvertInterfaceLuidToIndex(&value, &index);
  if (rc != NO_ERROR) return tw::fail(win32_error(rc));
  return static_cast<std::uint32_t>(index);
}

tw::Result<std::string> interface_alias(std::uint64_t luid) {
  const NET_LUID value = to_luid(luid);
  // The extra element is for the terminator, and the length passed below counts it too.
  wchar_t alias[NDIS_IF_MAX_STRING_SIZE + 1] = {};
  const DWORD rc = ::ConvertInterfaceLuidToAlias(&value, alias, NDIS_IF_MAX_STRING_SIZE + 1);
  if (rc != NO_ERROR) return tw::fail(win32_error(rc));
  return narrow(alias);
}

// Stops at the first failure and does not undo earlier steps; create_device then drops the
// adapter.
tw::Status configure_adapter(std::uint64_t luid_value, const TunSettings& settings) {
  const NET_LUID luid = to_luid(luid_value);
  TW_TRY(add_address(luid, asio::ip::address(settings.address), settings.prefix));
  // The IPv6 address is added as a single host, with no on-link network around it.
  if (settings.address6) TW_TRY(add_address(luid, asio::ip::address(*settings.address6), 128));
  TW_TRY(set_interface(luid, AF_INET, settings.mtu, true));
  // Tried even without an IPv6 address, so that an existing IPv6 row gets the same MTU; the row is
  // required only when the session has such an address.
  TW_TRY(set_interface(luid, AF_INET6, settings.mtu, settings.address6.has_value()));
  return {};
}

// Each step hands ownership on: the adapter takes the library, and the device takes the adapter. A
// failure in between releases what was made so far through the shared pointers.
tw::Result<std::shared_ptr<TunDevice>> create_device(const TunSettings& settings, const DeviceSettings& device,
                                                     asio::any_io_executor executor) {
  auto library = TW_TRY(Library::load(device.library, device.expected_sha256));
  auto adapter = TW_TRY(Adapter::create(std::move(library), settings.name, device.tunnel_type, device.guid));
  const std::uint64_t luid = adapter->luid();
  TW_TRY_CTX(configure_adapter(luid, settings), "configure " + settings.name);
  const auto index = TW_TRY_CTX(interface_index(luid), "TUN interface index");
  // The name is read back from the system by LUID, not taken from settings.name.
  auto name = TW_TRY_CTX(interface_alias(luid), "TUN name");
  return open_device(std::move(adapter), std::move(name), index, device.session, std::move(executor));
}

tw::Result<DeviceSettings> product_device_settings() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    // A path that does not fit is cut and the returned length equals the buffer size, so only n <
    // size proves it complete. The buffer grows 260, 520, 1040 and so on until it fits; n leaves
    // out the terminator.
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return tw::fail(winnet::last_win32_error("locate own executable"));
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  const std::filesystem::path executable(std::wstring(buffer.begin(), buffer.end()));
  DeviceSettings settings;
  // A full path beside the executable, so the choice of library does not depend on the current
  // directory.
  settings.library = executable.parent_path() / "wintun.dll";
#ifdef TW_WINTUN_SHA256
  // Without the macro the field keeps the default from DeviceSettings.
  settings.expected_sha256 = TW_WINTUN_SHA256;
#endif
  return settings;
}

}  // namespace wintun

tw::Result<std::shared_ptr<TunDevice>> create_tun(const TunSettings& settings, asio::any_io_executor executor) {
  auto device = TW_TRY(wintun::product_device_settings());
  return wintun::create_device(settings, device, std::move(executor));
}

}  // namespace platform
