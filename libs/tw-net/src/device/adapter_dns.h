#pragma once
// The system's side of the adapter's DNS servers.

#include <cstdint>
#include <vector>

#include <asio/ip/address.hpp>

#include "tw/result.h"

namespace tw_net::device {

// Windows puts the servers on the adapter itself; Linux keeps them with the device only.
tw::Status put_system_dns(std::uint32_t if_index, const std::vector<asio::ip::address>& servers);

}  // namespace tw_net::device
