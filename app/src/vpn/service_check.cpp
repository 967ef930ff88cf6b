/*
 * Turns one connection attempt and the first line received into a ServiceCheck. The connect and
 * the read each have their own time limit, so a silent peer costs about 5 s at most with the
 * defaults. A hello with matching versions gives Ready and moves both halves of the connection
 * into the link; on the other paths they are destroyed on return.
 */
#include "vpn/service_check.h"

#include "helper/install/version.h"
#include "helper/install/use_service.h"
#include "tw/async/timeout.h"
#include "tw/log.h"
#include "tw_protocol/event.h"
#include "vpn/log_text.h"

namespace tarnwell::vpn {
namespace {
constexpr const char* kTarget = "tarnwell::vpn";
}

asio::awaitable<ServiceCheck> service_handshake(HandshakeOptions options) {
  namespace transport = helper::transport;
  std::string address = options.address.empty() ? helper::service::win::service_address() : options.address;
  auto connect_op = transport::connect(std::move(address), options.connect);
  tw::Result<transport::Halves> halves = co_await tw::async::with_timeout(options.connect_limit, std::move(connect_op));
  if (!halves) co_return ServiceCheck::unavailable();

  transport::BufferedReader reader = transport::buffered_reader(std::move(halves->read));
  auto line_op = reader.next_line();
  auto line = co_await tw::async::with_timeout(options.first_line_limit, std::move(line_op));
  if (!line || !*line) co_return ServiceCheck::unavailable();
  auto event = tw_protocol::HelperEvent::from_line(**line);
  if (!event) co_return ServiceCheck::unavailable();

  if (auto* hello = std::get_if<tw_protocol::HelperEvent::Hello>(&*event)) {
    // Any difference counts, a newer protocol as well as an older one. This comes before the
    // comparison of app versions, which matters only between sides that speak the same protocol.
    if (hello->version != kProtocolVersion) {
      TW_WARN(kTarget, "installed service speaks protocol {}, app {}: it needs an upgrade", hello->version,
              kProtocolVersion);
      co_return ServiceCheck::needs_install();
    }
    if (helper::service::win::version_differs(hello->app_version, kAppVersion)) {
      TW_INFO(kTarget, "installed service is {}, this app {}: it needs an upgrade", escape_log_text(hello->app_version),
              kAppVersion);
      co_return ServiceCheck::needs_install();
    }
    ServiceCheck ready{ServiceCheck::Kind::Ready, std::nullopt, {}};
    // The reader itself moves on, not just the read half, because it may already have buffered
    // bytes that follow the hello.
    ready.link.emplace(PreparedLink{"service", std::move(reader), std::move(halves->write)});
    co_return ready;
  }
  if (auto* result = std::get_if<tw_protocol::HelperEvent::Result>(&*event); result && !result->ok) {
    // An absent error never equals the text, so a refusal without a reason goes on to Busy with
    // "service busy".
    if (result->error == "not-owner") {
      TW_INFO(kTarget, "the installed service belongs to another user: taking it over");
      co_return ServiceCheck::needs_install();
    }
    co_return ServiceCheck::busy(result->error.value_or("service busy"));
  }
  co_return ServiceCheck::unavailable();
}

}  // namespace tarnwell::vpn
