/*
 * Forwards the interface index and the server list unchanged to the platform layer.
 */
#include "adapter_dns.h"
#include "platform/adapter_dns.h"

namespace tw_net::device {

tw::Status put_system_dns(std::uint32_t if_index, const std::vector<asio::ip::address>& servers) {
  return platform::set_adapter_dns(if_index, servers);
}

}  // namespace tw_net::device
