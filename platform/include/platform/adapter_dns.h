#pragma once
// The DNS servers of one network adapter. Windows builds only: Linux keeps the list with
// the TUN device (TunDevice::set_dns) and sets nothing in the system.

#include <chrono>
#include <cstdint>
#include <vector>

#include <asio/ip/address.hpp>

#include "tw/result.h"

namespace platform {

struct AdapterDnsOptions {
  // How long the netsh fallback may take per command.
  std::chrono::milliseconds command_timeout{10'000};
};

// Sets the adapter's DNS servers to `servers` in order, the first being the primary:
// SetInterfaceDnsSettings where the system has it, else the netsh interface commands; then
// flushes the resolver cache (a failing flush only logs). A list mixing IPv4 and IPv6
// fails with "All DNS servers must be either IPv4 or IPv6" and changes nothing.
tw::Status set_adapter_dns(std::uint32_t if_index, const std::vector<asio::ip::address>& servers,
                           const AdapterDnsOptions& options = {});

}  // namespace platform
