#include "tw_proto/vless/request.h"

namespace tw_proto::vless {

Bytes encode_request(const UserId& uuid, Command command, const Address& address, std::uint16_t port,
                     std::optional<std::string_view> flow) {
  Bytes out;
  out.reserve(64);
  put_u8(out, 0);
  append(out, uuid);
  if (flow && !flow->empty()) {
    // Field 1, length-delimited, as the node's addons message expects.
    put_u8(out, 2 + flow->size());
    put_u8(out, 0x0A);
    put_u8(out, flow->size());
    append(out, as_bytes(*flow));
  } else {
    put_u8(out, 0);
  }
  put_u8(out, static_cast<unsigned>(command));
  if (command != Command::Mux) {
    put_u16(out, port);
    (void)address.encode(out);
  }
  return out;
}

bool uses_vision(const ClientConfig& config, Command command) {
  return is_vision_flow(config) && command != Command::Udp;
}

Bytes request_for(const ClientConfig& config, Command command, const Destination& destination) {
  std::optional<std::string_view> flow;
  if (uses_vision(config, command)) flow = kVisionFlow;
  return encode_request(config.uuid, command, destination.address, destination.port, flow);
}

}  // namespace tw_proto::vless
