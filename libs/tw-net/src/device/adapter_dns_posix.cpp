/*
 * Accepts the servers without touching the system and reports success.
 */
#include "adapter_dns.h"

namespace tw_net::device {

tw::Status put_system_dns(std::uint32_t, const std::vector<asio::ip::address>&) { return {}; }

}  // namespace tw_net::device
