#include "vpn/accept_helper.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>

#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "elevate/elevate.h"
#include "helper/transport/address.h"
#include "helper/transport/buffered_reader.h"
#include "helper/transport/loopback.h"
#include "tw/async/first_of.h"
#include "tw/async/task.h"
#include "tw/async/timeout.h"
#include "tw/async/unbounded_queue.h"
#include "tw/log.h"
#include "tw_protocol/event.h"
#include "vpn/helper_token.h"
#include "vpn/service_check.h"

namespace tarnwell::vpn {
namespace {

constexpr const char* kTarget = "tarnwell::vpn";
namespace transport = helper::transport;

bool loopback_peer(const transport::Socket& socket) {
  std::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  if (ec) return false;
  const auto* sa = static_cast<const sockaddr*>(peer.data());
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    return transport::is_loopback(asio::ip::address_v4(ntohl(in->sin_addr.s_addr)));
  }
  if (sa->sa_family == AF_INET6) {
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr.s6_addr, bytes.size());
    return transport::is_loopback(asio::ip::address_v6(bytes));
  }
  return false;
}

struct LoopEnd {
  std::optional<PreparedLink> link;
  std::optional<tw::Error> error;
};

// What one candidate's first line came to.
struct Verdict {
  enum class Kind { Silent, Refused, Hello };
  Kind kind = Kind::Silent;
  std::uint32_t version = 0;
  std::optional<PreparedLink> link;  // Hello
};

// Past this many candidates still being read, the oldest is dropped: a flood of silent
// connections could otherwise use up the descriptors and end the accept with an error.
constexpr std::size_t kMaxCandidates = 64;

asio::awaitable<Verdict> read_candidate(transport::Halves halves, std::string token,
                                        std::chrono::milliseconds first_line) {
  transport::BufferedReader reader = transport::buffered_reader(std::move(halves.read));
  auto line_op = reader.next_line();
  auto line = co_await tw::async::with_timeout(first_line, std::move(line_op));
  if (!line && line.error().kind() == tw::async::Errc::timeout) co_return Verdict{};  // silent peer

  std::optional<tw_protocol::HelperEvent> event;
  if (line && *line) {
    if (auto decoded = tw_protocol::HelperEvent::from_line(**line)) event = std::move(*decoded);
  }
  auto* hello = event ? std::get_if<tw_protocol::HelperEvent::Hello>(&*event) : nullptr;
  if (!hello || !tokens_equal(hello->token, token)) co_return Verdict{Verdict::Kind::Refused, 0, std::nullopt};
  co_return Verdict{Verdict::Kind::Hello, hello->version,
                    PreparedLink{"helper", std::move(reader), std::move(halves.write)}};
}

// Every candidate is read in a task of its own with its own deadline, so that peers that
// stay silent do not hold up the helper connecting after them.
class Candidates {
 public:
  Candidates() : queue_(tw::async::UnboundedQueue<Verdict>::make()) {}
  Candidates(const Candidates&) = delete;
  Candidates& operator=(const Candidates&) = delete;
  // The loop may end (or be cancelled) with candidates still being read: they are dropped.
  ~Candidates() {
    for (auto& c : tasks_) c.task.abort();
  }

  void add(asio::any_io_executor executor, transport::Socket socket, const std::string& token,
           std::chrono::milliseconds first_line) {
    std::erase_if(tasks_, [](const Candidate& c) { return c.task.is_finished(); });
    if (tasks_.size() >= kMaxCandidates) {
      // Its read ends as a failed one: the flag keeps that from counting as a bad hello.
      tasks_.front().dropped->store(true);
      tasks_.front().task.abort();
      tasks_.pop_front();
    }
    auto dropped = std::make_shared<std::atomic<bool>>(false);
    auto body = [halves = transport::split(std::move(socket)), token, first_line, tx = queue_.first,
                 dropped]() mutable -> asio::awaitable<void> {
      auto op = read_candidate(std::move(halves), std::move(token), first_line);
      Verdict verdict = co_await std::move(op);
      if (!dropped->load()) (void)tx.send(std::move(verdict));
    };
    tasks_.push_back(Candidate{tw::async::spawn_on(executor, std::move(body)), std::move(dropped)});
  }

  asio::awaitable<tw::Result<Verdict>> next() { return queue_.second.recv(); }

 private:
  std::pair<tw::async::UnboundedSender<Verdict>, tw::async::UnboundedReceiver<Verdict>> queue_;
  struct Candidate {
    tw::async::TaskHandle<void> task;
    std::shared_ptr<std::atomic<bool>> dropped;
  };
  std::deque<Candidate> tasks_;
};

asio::awaitable<LoopEnd> accept_loop(asio::ip::tcp::acceptor& listener, std::string token,
                                     std::chrono::milliseconds first_line) {
  const auto executor = co_await asio::this_coro::executor;
  Candidates candidates;
  for (;;) {
    auto accept_op = transport::accept_loopback(listener);
    auto verdict_op = candidates.next();
    auto got = co_await tw::async::first_of(std::move(accept_op), std::move(verdict_op));
    if (got.second && *got.second) {
      Verdict& verdict = **got.second;
      if (verdict.kind == Verdict::Kind::Refused) TW_WARN(kTarget, "rejected an IPC peer with a bad hello");
      if (verdict.kind == Verdict::Kind::Hello) {
        if (verdict.version != kProtocolVersion) {
          co_return LoopEnd{std::nullopt,
                            tw::Error(fmt::format("helper protocol {} ≠ {}", verdict.version, kProtocolVersion))};
        }
        co_return LoopEnd{std::move(verdict.link), std::nullopt};
      }
    }
    if (!got.first) continue;
    tw::Result<transport::Socket>& socket = *got.first;
    if (!socket) {
      // An accept cut short because a verdict came first is no failure.
      if (got.second) continue;
      co_return LoopEnd{std::nullopt, std::move(socket.error())};
    }
    if (!loopback_peer(*socket)) co_return LoopEnd{std::nullopt, tw::Error("non-loopback peer")};
    candidates.add(executor, std::move(*socket), token, first_line);
  }
}

asio::awaitable<platform::ChildExit> process_watch(platform::ChildProcess& helper, std::chrono::milliseconds poll) {
  for (;;) {
    if (auto ended = tarnwell::helper::service::win::try_wait_child(helper)) co_return *ended;
    auto pause = tw::async::sleep_for(poll);
    co_await std::move(pause);
  }
}

// A failed accept loop is an error value, so that a cancellation by the time limit is
// reported as the limit.
asio::awaitable<tw::Result<HelperWait>> race(asio::ip::tcp::acceptor& listener, std::string token, platform::ChildProcess& helper,
                                 HelperWaitOptions options) {
  auto loop_op = accept_loop(listener, std::move(token), options.first_line);
  auto watch_op = process_watch(helper, options.poll);
  auto first = co_await tw::async::first_of(std::move(loop_op), std::move(watch_op));
  HelperWait out;
  // When both ended at once the accept loop's error may be its own cancellation: a link
  // wins, then the helper's end.
  if (first.first && (first.first->link || !first.second)) {
    if (first.first->link) {
      out.kind = HelperWait::Kind::Connected;
      out.link = std::move(first.first->link);
    } else {
      co_return tw::fail(std::move(*first.first->error));
    }
  } else {
    out.kind = HelperWait::Kind::Exited;
    out.exit_code = first.second->code;
  }
  co_return out;
}

}  // namespace

std::string HelperWait::text() const {
  switch (kind) {
    case Kind::Connected:
      return "connected";
    case Kind::Error:
      return error ? error->report() : "accept failed";
    case Kind::Exited:
      return exit_code ? fmt::format("tunnel helper exited early (status {})", *exit_code)
                       : std::string("tunnel helper exited early (status unknown)");
    case Kind::TimedOut:
      return "timed out waiting for the tunnel helper";
  }
  return {};
}

asio::awaitable<HelperWait> accept_helper(asio::ip::tcp::acceptor& listener, std::string token,
                                          platform::ChildProcess& helper, HelperWaitOptions options) {
  auto race_op = race(listener, std::move(token), helper, options);
  tw::Result<HelperWait> raced = co_await tw::async::with_timeout(options.total, std::move(race_op));
  if (raced) co_return std::move(*raced);
  if (raced.error().kind() == tw::async::Errc::timeout) co_return HelperWait{};  // the whole limit passed
  HelperWait failed;
  failed.kind = HelperWait::Kind::Error;
  failed.error = std::move(raced.error());
  co_return failed;
}

}  // namespace tarnwell::vpn
