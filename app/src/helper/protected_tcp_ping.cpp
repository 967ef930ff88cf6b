/*
 * Times a TCP connect to a target given as text. The text is split into host and port, an address
 * literal is used directly, and a name goes to the resolver, whose first IPv4 address is taken.
 * One deadline, fixed at the start, serves both the wait for a pooled lookup and the connect, so a
 * slow lookup leaves less time for connecting.
 */
#include "helper/protected_tcp_ping.h"

#include <condition_variable>
#include <mutex>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "helper/timed_connect.h"

namespace tarnwell::helper {

namespace {

using Clock = std::chrono::steady_clock;

std::optional<std::uint16_t> port_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after each digit keeps value far from overflow: "65536" is refused at its last
    // digit, and a long run of digits never gets further.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// The lookup runs on the pool and may outlive the wait: a resolver that hangs then holds
// one of the pool's threads until it gives up, never the caller's limit. A lookup whose
// caller gave up before a thread was free is not started.
std::optional<std::vector<asio::ip::address>> lookup_until(tw::async::BlockingPool& pool, const Resolver& resolve,
                                                           const std::string& host, std::uint16_t port,
                                                           Clock::time_point deadline) {
  // Owned by the waiting caller and the pool's job together, so it lives until the later of the
  // two lets go. The mutex guards both the answer and the flag.
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<tw::Result<std::vector<asio::ip::address>>> answer;
    bool abandoned = false;
  };
  auto shared = std::make_shared<Shared>();
  const bool queued = pool.submit([shared, resolve, host, port] {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->abandoned) return;
    }
    // The lookup runs without the lock; otherwise a caller whose deadline has passed could not get
    // the mutex back and would wait for the resolver after all.
    auto answer = resolve(host, port);
    std::lock_guard lock(shared->mutex);
    shared->answer.emplace(std::move(answer));
    shared->done.notify_all();
  });
  if (!queued) return std::nullopt;
  std::unique_lock lock(shared->mutex);
  // The predicate also covers an answer that came before the wait began. On a timeout the lock is
  // held again, so a job that has not started yet is sure to see the flag.
  if (!shared->done.wait_until(lock, deadline, [&] { return shared->answer.has_value(); })) {
    shared->abandoned = true;
    return std::nullopt;
  }
  if (!*shared->answer) return std::nullopt;
  return std::move(**shared->answer);
}

std::optional<asio::ip::address_v4> first_ipv4(const std::vector<asio::ip::address>& addresses) {
  for (const auto& a : addresses) {
    if (a.is_v4()) return a.to_v4();
  }
  return std::nullopt;
}

}  // namespace

PingTarget split_ping_target(std::string_view target) {
  const auto colon = target.rfind(':');
  if (colon != std::string_view::npos) {
    // "example.org:8443" gives port 8443; "example.org:http" stays whole and gets 443.
    if (auto port = port_text(target.substr(colon + 1))) return {std::string(target.substr(0, colon)), *port};
  }
  return {std::string(target), 443};
}

Resolver system_resolver() {
  return [](const std::string& host, std::uint16_t port) -> tw::Result<std::vector<asio::ip::address>> {
    // The blocking resolve needs a context to belong to but no running loop, so a local one will
    // do.
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    asio::error_code error;
    auto results = resolver.resolve(host, std::to_string(port), error);
    if (error) return tw::fail(tw::Error(error.message(), error));
    std::vector<asio::ip::address> out;
    for (const auto& entry : results) out.push_back(entry.endpoint().address());
    return out;
  };
}

std::shared_ptr<tw::async::BlockingPool> make_lookup_pool(std::size_t threads) {
  return std::make_shared<tw::async::BlockingPool>(
      tw::async::BlockingPool::Options{.max_threads = threads, .thread_name = "tw-lookup"});
}

std::optional<std::uint32_t> protected_tcp_ping(std::string_view target,
                                                std::shared_ptr<tw_engine::net::ProtectSocket> protector,
                                                std::chrono::milliseconds limit, const Resolver& resolve,
                                                tw::async::BlockingPool* lookups) {
  const auto deadline = Clock::now() + limit;
  const PingTarget where = split_ping_target(target);

  std::optional<asio::ip::address_v4> address;
  std::error_code literal_error;
  const auto literal = asio::ip::make_address(where.host, literal_error);
  // An IPv6 literal parses but sets no address, so the ping ends without a lookup. A host with a
  // '%' zone goes to the resolver even when it parses.
  if (!literal_error && where.host.find('%') == std::string::npos) {
    if (literal.is_v4()) address = literal.to_v4();
  } else {
    // The conditional yields a temporary Resolver, which this reference keeps alive to the end of
    // the block.
    const Resolver& lookup = resolve ? resolve : system_resolver();
    if (lookups) {
      auto answer = lookup_until(*lookups, lookup, where.host, where.port, deadline);
      if (answer) address = first_ipv4(*answer);
    } else if (auto answer = lookup(where.host, where.port)) {
      address = first_ipv4(*answer);
    }
  }
  if (!address) return std::nullopt;

  const auto elapsed = detail::timed_connect(*address, where.port, protector.get(), deadline);
  if (!elapsed) return std::nullopt;
  // A connect of less than a millisecond counts 0 and is reported as 1.
  return static_cast<std::uint32_t>(std::max<std::int64_t>(elapsed->count(), 1));
}

}  // namespace tarnwell::helper
