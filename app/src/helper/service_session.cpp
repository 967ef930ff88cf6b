/*
 * Takes one accepted client from admission to departure. A client whose user differs from the
 * owner is turned away first, then one that finds the permit taken; both get a failed "hello"
 * result as their only line. An admitted client gets the hello event, and its connection then
 * passes to the command loop while the session's frame holds the permit. Repeated refusals of a
 * user share a log gate, so they don't each write a line.
 */
#include "helper/service_session.h"

#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "helper/line_stream.h"
#include "tw/async.h"
#include "tw/log.h"
#include "tw/log_gate.h"

namespace tarnwell::helper::service {

namespace {

using tw_protocol::HelperEvent;

asio::awaitable<bool> write_line(Stream& stream, HelperEvent event) {
  auto write = write_whole(stream, event.write_line());
  auto error = co_await std::move(write);
  co_return !error;
}

asio::awaitable<void> refuse(Stream stream, std::string reason) {
  auto write = write_line(stream, HelperEvent::Result{"hello", false, std::move(reason)});
  auto written = co_await std::move(write);
  (void)written;  // the client may be gone already
}

// The first refusal of a user in a minute is logged; the others are counted, and the
// count is logged when the minute is over.
void log_refusal(const std::shared_ptr<tw::log::LogGate>& gate, const std::string& label, std::uint32_t peer_uid,
                 const asio::any_io_executor& executor) {
  const auto admitted = gate->admit(peer_uid, tw::log::LogGate::Clock::now());
  // The count left from an earlier period is logged before the refusal that opens a new one, which
  // keeps the log in order.
  if (admitted.earlier > 0) {
    TW_WARN(kLogTarget, "{} more client(s) of user {} refused in the last minute", admitted.earlier, peer_uid);
  }
  if (admitted.first) TW_WARN(kLogTarget, "client refused ({}): user {} does not own the service", label, peer_uid);
  if (!admitted.flush_at) return;
  // The task holds its own reference to the gate because it sleeps on after the refused session
  // has returned. It logs whatever counts are due by then, which may include other users.
  auto flush = [gate, at = *admitted.flush_at]() -> asio::awaitable<void> {
    auto pause = tw::async::sleep_for(at - tw::log::LogGate::Clock::now());
    co_await std::move(pause);
    for (const auto& [uid, count] : gate->take_due(tw::log::LogGate::Clock::now())) {
      TW_WARN(kLogTarget, "{} more client(s) of user {} refused in the last minute", count, uid);
    }
  };
  (void)tw::async::spawn_on(executor, std::move(flush));
}

}  // namespace

asio::awaitable<void> session(std::string label, Stream connection, std::optional<OwnerCheck> owner,
                              std::shared_ptr<tw::async::Semaphore> admission, LoopContext context) {
  // This comes before the permit is tried, so a foreign user never occupies the one place: with
  // owner 1000, peer 1001 is refused even when no client is served. Without an owner check the
  // step is skipped.
  if (owner && owner->peer_uid != owner->owner_uid) {
    const auto executor = co_await asio::this_coro::executor;
    log_refusal(context.refusals, label, owner->peer_uid, executor);
    auto op = refuse(std::move(connection), "not-owner");
    co_await std::move(op);
    co_return;
  }
  // Trying instead of waiting gives a second client its answer at once rather than leaving it
  // queued behind the first.
  auto permit = admission->try_acquire();
  if (!permit) {
    auto op = refuse(std::move(connection), "another Tarnwell window is using the service");
    co_await std::move(op);
    co_return;
  }

  TW_INFO(kLogTarget, "client connected ({})", label);
  auto hello = write_line(connection, HelperEvent::Hello{"", kHelloVersion, static_cast<std::uint32_t>(::getpid()),
                                                         std::string(kAppVersion)});
  const bool greeted = co_await std::move(hello);
  if (!greeted) co_return;  // the permit goes with this frame

  auto serve = serve_connection(std::move(connection), std::move(context));
  const tw::Status end = co_await std::move(serve);
  if (!end) TW_WARN(kLogTarget, "client session ended: {}", end.error().report());
  TW_INFO(kLogTarget, "client disconnected ({})", label);
  // Released only after the command loop has returned, so the next client can't be admitted while
  // this one is still being served.
  permit->release();
}

}  // namespace tarnwell::helper::service
