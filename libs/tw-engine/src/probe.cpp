// The node probe.
#include "tw_engine/probe.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "tw/async/timeout.h"
#include "tw/log.h"
#include "tw_engine/outbound.h"

namespace tw_engine::probe {

namespace {
constexpr std::string_view kStatusStart = "HTTP";
}

std::string request_text(const ProbeTarget& target) {
  return fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\nUser-Agent: tw-probe\r\n\r\n", target.path,
                     target.host);
}

bool looks_like_http(const Bytes& reply_start) {
  return reply_start.size() >= kStatusStart.size() &&
         std::equal(kStatusStart.begin(), kStatusStart.end(), reply_start.begin());
}

asio::awaitable<tw::Result<bool>> run(std::shared_ptr<Outbound> outbound, ProbeTarget target, std::string request) {
  tw_proto::Destination destination{tw_proto::Address::from_host(target.host), target.port};
  auto dial = outbound::dial_with_timeout(std::move(outbound), tw_proto::vless::Command::Tcp, std::move(destination),
                                          Bytes(request.begin(), request.end()));
  auto halves = co_await std::move(dial);
  if (!halves) co_return tw::fail(std::move(halves.error()));

  // A status line may arrive split over several chunks (TCP segments, TLS records, Vision
  // blocks): read until four bytes are here or the node ends the stream.
  Bytes start;
  while (start.size() < kStatusStart.size()) {
    auto reading = halves->reader->read_chunk();
    ChunkResult chunk = co_await std::move(reading);
    if (!chunk) co_return tw::fail(std::move(chunk.error()));
    if (!*chunk) break;
    start.insert(start.end(), (*chunk)->begin(), (*chunk)->end());
  }
  co_return looks_like_http(start);
}

asio::awaitable<bool> probe_node(std::shared_ptr<Outbound> outbound, ProbeTarget target) {
  std::string request = request_text(target);
  const auto limit = target.timeout;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto exchange = run(std::move(outbound), std::move(target), std::move(request));
  auto bounded = tw::async::with_timeout(limit, std::move(exchange));
  tw::Result<bool> outcome = co_await std::move(bounded);
  if (!outcome) {
    const tw::Error& error = outcome.error();
    // An exchange cut off by the limit may end with its own error (an aborted read).
    if (error.kind() == tw::async::Errc::timeout || std::chrono::steady_clock::now() >= deadline) {
      TW_WARN(kLogTarget, "probe timed out");
    } else {
      TW_WARN(kLogTarget, "probe connect failed: {}", error.display());
    }
    co_return false;
  }
  TW_DEBUG(kLogTarget, "probe {}", *outcome ? "OK" : "invalid response");
  co_return *outcome;
}

}  // namespace tw_engine::probe
