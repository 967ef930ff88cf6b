#include "tw_proto/vless/client.h"

#include <fmt/format.h>

namespace tw_proto::vless {
asio::awaitable<tw::Result<VlessStream>> open_stream(tls::TlsStream stream, const ClientConfig& config,
                                                     Command command, Destination destination, Bytes first_bytes) {
  if (const std::string* name = destination.address.as_domain(); name && name->size() > 255 && command != Command::Mux) {
    co_return tw::fail(io_other(fmt::format("domain name of {} bytes is too long", name->size()))
                           .context("send VLESS header"));
  }
  const bool vision = uses_vision(config, command);
  Bytes header = request_for(config, command, destination);
  std::optional<VisionState> state;
  if (vision) state.emplace(config.uuid, config.vision_seeds);
  VlessStream vless = VlessStream::wrap(std::move(stream), std::move(state));

  if (!vision) {
    append(header, first_bytes);
    tw::Status sent = co_await vless.writer.tls().write_all(header);
    if (!sent) co_return tw::fail(std::move(sent.error()).context("send VLESS header"));
    co_return std::move(vless);
  }

  tw::Status sent = co_await vless.writer.tls().write_all(header);
  if (sent) {
    if (!first_bytes.empty()) {
      sent = co_await vless.writer.write_all(first_bytes);
    } else {
      const Bytes opener = vless.writer.vision_opener();
      sent = co_await vless.writer.tls().write_all(opener);
    }
  }
  if (!sent) co_return tw::fail(std::move(sent.error()).context("send VLESS header"));
  co_return std::move(vless);
}

}  // namespace tw_proto::vless
