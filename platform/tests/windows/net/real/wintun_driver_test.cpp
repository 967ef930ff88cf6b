// The real Wintun driver: needs administrator rights and the wintun.dll this build ships
// beside the test program. Wine has no such driver.
#include <winsock2.h>
#include <windows.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <asio/io_context.hpp>

#include "platform/adapter_dns.h"
#include "platform/wintun.h"

namespace {

namespace wt = platform::wintun;

// Passing a null module asks for the path of the running test program. The call returns the length
// without the terminator, which is why the string is built from the buffer and n.
std::filesystem::path beside_the_test(const char* name) {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD n = ::GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  return std::filesystem::path(std::wstring(buffer, n)).parent_path() / name;
}

// Tells whether the interface holds exactly this address with exactly this prefix length. A table
// that cannot be read counts as "not there", so a failing call fails the expectation instead of
// passing unseen.
bool has_address(std::uint32_t index, const asio::ip::address& address, std::uint8_t prefix) {
  MIB_UNICASTIPADDRESS_TABLE* table = nullptr;
  if (::GetUnicastIpAddressTable(AF_UNSPEC, &table) != NO_ERROR) return false;
  bool found = false;
  for (ULONG i = 0; i < table->NumEntries && !found; ++i) {
    const auto& row = table->Table[i];
    if (row.InterfaceIndex != index || row.OnLinkPrefixLength != prefix) continue;
    if (address.is_v4() && row.Address.si_family == AF_INET) {
      // Both sides are in network byte order, so the raw bytes can be compared without conversion:
      // 4 for IPv4, 16 for IPv6.
      found = std::memcmp(&row.Address.Ipv4.sin_addr, address.to_v4().to_bytes().data(), 4) == 0;
    } else if (address.is_v6() && row.Address.si_family == AF_INET6) {
      found = std::memcmp(&row.Address.Ipv6.sin6_addr, address.to_v6().to_bytes().data(), 16) == 0;
    }
  }
  ::FreeMibTable(table);
  return found;
}

// Returns the interface's IPv4 DNS servers as text, in the order the system lists them. An unknown
// index or a failed query gives an empty list.
std::vector<std::string> dns_servers(std::uint32_t index) {
  // A fixed 64 KB is offered without a second try: if the adapters need more, the call fails and
  // the list stays empty. The entries point into this buffer, so the addresses are turned into
  // strings before it goes.
  ULONG size = 64 * 1024;
  std::unique_ptr<char[]> buffer(new char[size]);
  auto* addresses = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get());
  std::vector<std::string> servers;
  if (::GetAdaptersAddresses(AF_INET, 0, nullptr, addresses, &size) != NO_ERROR) return servers;
  for (auto* a = addresses; a != nullptr; a = a->Next) {
    if (a->IfIndex != index) continue;
    for (auto* d = a->FirstDnsServerAddress; d != nullptr; d = d->Next) {
      char text[64];
      auto* in = reinterpret_cast<sockaddr_in*>(d->Address.lpSockaddr);
      ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      servers.push_back(text);
    }
  }
  return servers;
}

TEST(WintunDriver, TheAdapterComesUpWithItsSettingsAndGoesWithTheDevice) {
  const auto dll = beside_the_test("wintun.dll");
  ASSERT_TRUE(std::filesystem::exists(dll)) << "put the build's wintun.dll beside " << dll.parent_path().string();
  wt::DeviceSettings device;
  device.library = dll;
  // The digest comes from the very file to be loaded, so it matches whichever wintun.dll lies
  // here. This test is about the driver, not about refusing a wrong library.
  device.expected_sha256 = wt::file_sha256(dll).value();
  platform::TunSettings settings{.name = "twtest0", .address = asio::ip::make_address_v4("10.8.0.2"), .mtu = 1380};
  settings.address6 = asio::ip::make_address_v6("fd00:7477::2");
  asio::io_context io;
  auto tun = wt::create_device(settings, device, io.get_executor());
  ASSERT_TRUE(tun) << tun.error().report();
  EXPECT_EQ((*tun)->name(), "twtest0");
  // Kept in a local because it is needed after the device is gone, when the index must no longer
  // resolve.
  const std::uint32_t index = (*tun)->if_index();
  EXPECT_TRUE(has_address(index, asio::ip::make_address("10.8.0.2"), 32));
  EXPECT_TRUE(has_address(index, asio::ip::make_address("fd00:7477::2"), 128));
  // Windows keeps a separate interface row for IPv4 and IPv6, so the MTU and the metric have to be
  // set and checked twice.
  for (ADDRESS_FAMILY family : {AF_INET, AF_INET6}) {
    MIB_IPINTERFACE_ROW row;
    ::InitializeIpInterfaceEntry(&row);
    // The family and the index are the key of the lookup. They go in after the initialising call,
    // which would overwrite them.
    row.Family = family;
    row.InterfaceIndex = index;
    ASSERT_EQ(::GetIpInterfaceEntry(&row), static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(row.NlMtu, 1380u);
    EXPECT_FALSE(row.UseAutomaticMetric);
    EXPECT_EQ(row.Metric, 0u);
  }

  ASSERT_TRUE(platform::set_adapter_dns(index, {asio::ip::make_address("192.0.2.53"), asio::ip::make_address("192.0.2.54")}));
  EXPECT_EQ(dns_servers(index), (std::vector<std::string>{"192.0.2.53", "192.0.2.54"})) << "in order, the first primary";

  // Dropping the device has to take the adapter with it, so the index that worked above stops
  // converting to a LUID.
  tun->reset();
  NET_LUID luid{};
  EXPECT_NE(::ConvertInterfaceIndexToLuid(index, &luid), static_cast<DWORD>(NO_ERROR)) << "the adapter is gone";
}

}  // namespace
