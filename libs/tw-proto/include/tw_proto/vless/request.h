#pragma once
// The VLESS request header the client sends in front of each proxied connection, and
// the rule that decides whether the connection carries its data as Vision blocks.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tw_proto/bytes.h"
#include "tw_proto/config.h"

namespace tw_proto::vless {

enum class Command : std::uint8_t { Tcp = 1, Udp = 2, Mux = 3 };

// The one flow the client ever puts on the wire, whichever accepted name is configured.
inline constexpr std::string_view kVisionFlow = "xtls-rprx-vision";

using UserId = std::array<std::uint8_t, 16>;

// version 0, user id, addons (only with a non-empty flow), command, then port and
// address except for Mux. A domain longer than 255 bytes has no wire form and is left
// out; open_stream refuses such a destination before anything is sent.
Bytes encode_request(const UserId& uuid, Command command, const Address& address, std::uint16_t port,
                     std::optional<std::string_view> flow);

// Vision is used for TCP and mux connections when the configured flow is a Vision flow,
// never for UDP.
bool uses_vision(const ClientConfig& config, Command command);

// The header a connection sends: the Vision flow exactly when `uses_vision`.
Bytes request_for(const ClientConfig& config, Command command, const Destination& destination);

}  // namespace tw_proto::vless
