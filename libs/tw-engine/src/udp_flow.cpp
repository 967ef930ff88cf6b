/*
 * Carries the datagrams of one UDP flow between a bounded queue and its remote side, either over a
 * stream of the mux session or through a UDP socket of its own. In both cases one loop sends what
 * the queue yields and another passes replies to the sink, and first_of runs the two together.
 * Whichever loop ends first settles the flow's result, and the other is aborted. Only replies
 * touch the shared Activity here; datagrams going out do not. The loops own the stream or socket
 * jointly, so it lives until the last of them is gone.
 */
#include "tw_engine/udp.h"

#include <asio/detail/socket_types.hpp>  // the socket constants, of Linux or Winsock
#include <asio/ip/udp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "os_calls.h"
#include "tw/async/unbounded_queue.h"
#include "tw/log.h"

namespace tw_engine::udp {
namespace {

using Side = std::function<asio::awaitable<tw::Status>()>;

// Runs the two directions of a flow as tasks of their own, so that neither wait can take
// an item and lose it when the other side wins; the first to end decides the outcome. The
// tasks run on strands below the caller's, so they share a socket without racing on it.
asio::awaitable<tw::Status> first_of(Side a, Side b) {
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto queue = tw::async::UnboundedQueue<tw::Status>::make();
  tw::async::UnboundedSender<tw::Status> done = std::move(queue.first);
  tw::async::UnboundedReceiver<tw::Status> first = std::move(queue.second);
  auto start = [&](Side side) {
    return tw::async::spawn_on(executor, [side = std::move(side), done]() -> asio::awaitable<void> {
      tw::Status outcome = co_await side();
      (void)done.send(std::move(outcome));
    });
  };
  // The destructor also runs when the caller's coroutine is destroyed while it waits, so the two
  // tasks can't outlive the flow.
  struct AbortOnExit {
    tw::async::TaskHandle<void> a, b;
    ~AbortOnExit() {
      a.abort();
      b.abort();
    }
  } tasks{start(std::move(a)), start(std::move(b))};
  // Drops this function's own sender, leaving only the copies in the tasks. If both vanish without
  // a result, the queue closes and recv returns instead of waiting forever; that case counts as a
  // normal end.
  done = {};
  auto outcome = co_await first.recv();
  if (!outcome) co_return tw::Status{};
  co_return std::move(*outcome);
}

// Opens a UDP socket tied to one target. The protect hook runs before the socket is bound or
// connected, and its refusal ends the opening, so a socket it rejected never gets a peer.
tw::Result<asio::ip::udp::socket> open_protected(const asio::any_io_executor& executor,
                                                 const asio::ip::udp::endpoint& target,
                                                 const std::shared_ptr<net::ProtectSocket>& protect) {
  const int family = target.address().is_v4() ? AF_INET : AF_INET6;
  const os::Socket fd = os::open(family, SOCK_DGRAM, 0);
  if (fd == os::kInvalid) {
    return tw::fail(tw::Error::from_os(os::last_error()).context("create UDP socket"));
  }
  asio::ip::udp::socket socket(executor);
  std::error_code ec;
  socket.assign(target.address().is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6(), fd, ec);
  if (ec) {
    // A failed assign leaves the descriptor with this function, so it is closed by hand. After a
    // successful one the asio socket owns it and closes it on every early return below.
    os::close(fd);
    return tw::fail(tw::Error(ec.message(), ec).context("create UDP socket"));
  }
  if (protect) {
    if (auto ok = protect->protect(socket.native_handle()); !ok) return tw::fail(std::move(ok.error()));
  }
  // Port 0 lets the system pick the local port; the address family must match the one the socket
  // was created with.
  const auto any = target.address().is_v4() ? asio::ip::udp::endpoint(asio::ip::udp::v4(), 0)
                                            : asio::ip::udp::endpoint(asio::ip::udp::v6(), 0);
  socket.bind(any, ec);
  if (ec) return tw::fail(tw::Error(ec.message(), ec).context("bind UDP socket"));
  // Connecting a UDP socket exchanges no packets. It fixes the peer, so the sends need no address
  // and datagrams from other senders are not received.
  socket.connect(target, ec);
  if (ec) return tw::fail(tw::Error(ec.message(), ec).context("connect UDP socket to " + target.address().to_string()));
  return socket;
}

}  // namespace

// Each path is its own coroutine, and the arguments are moved on, so this frame keeps no second
// reference to the queue or the sink.
asio::awaitable<tw::Status> run_flow(FlowContext context, tw_proto::Destination destination, bool direct,
                                     tw::async::BoundedReceiver<Bytes> datagrams, std::shared_ptr<Activity> activity,
                                     UdpReplySink sink) {
  if (direct) {
    auto running = run_direct(std::move(context), std::move(destination), std::move(datagrams), std::move(activity),
                              std::move(sink));
    co_return co_await std::move(running);
  }
  auto running = run_proxied(std::move(context), std::move(destination), std::move(datagrams), std::move(activity),
                             std::move(sink));
  co_return co_await std::move(running);
}

asio::awaitable<tw::Status> run_proxied(FlowContext context, tw_proto::Destination destination,
                                        tw::async::BoundedReceiver<Bytes> datagrams,
                                        std::shared_ptr<Activity> activity, UdpReplySink sink) {
  // The proxied path can't work without a mux client, so its absence is reported as an error
  // before anything is opened.
  if (!context.mux) co_return tw::fail(tw::Error("mux client closed"));
  auto session = context.mux->get_session();
  auto opening = session->open_stream(destination, tw_proto::mux::kNetworkUdp);
  auto opened = co_await std::move(opening);
  if (!opened) co_return tw::fail(std::move(opened.error()));
  std::shared_ptr<mux::MuxStream> stream = std::move(*opened);
  // The receiver is put behind a shared pointer because Side is a std::function, which requires
  // that everything its lambda captures can be copied.
  auto queue = std::make_shared<tw::async::BoundedReceiver<Bytes>>(std::move(datagrams));

  Side up = [stream, queue]() -> asio::awaitable<tw::Status> {
    for (;;) {
      auto datagram = co_await queue->recv();
      // A closed queue means that no more datagrams will come. It is a normal end, and it stops
      // the reply direction as well.
      if (!datagram) co_return tw::Status{};
      if (auto sent = stream->send(*datagram); !sent) co_return sent;
    }
  };
  Side down = [stream, activity, sink]() -> asio::awaitable<tw::Status> {
    for (;;) {
      auto datagram = co_await stream->recv();
      if (!datagram) co_return tw::Status{};
      activity->touch();
      sink(std::move(*datagram));
    }
  };
  stream.reset();  // the sides hold it; the last one to go sends End
  auto racing = first_of(std::move(up), std::move(down));
  co_return co_await std::move(racing);
}

asio::awaitable<tw::Status> run_direct(FlowContext context, tw_proto::Destination destination,
                                       tw::async::BoundedReceiver<Bytes> datagrams, std::shared_ptr<Activity> activity,
                                       UdpReplySink sink) {
  // Only a literal address can be reached directly: nothing here resolves names, so a domain
  // destination fails before a socket is opened.
  const auto* ip = destination.address.as_ip();
  if (ip == nullptr) co_return tw::fail(tw::Error("udp destination is not an address: " + destination.fmt()));
  auto opened = open_protected(context.executor, asio::ip::udp::endpoint(*ip, destination.port), context.protect);
  if (!opened) co_return tw::fail(std::move(opened.error()));
  auto socket = std::make_shared<asio::ip::udp::socket>(std::move(*opened));
  auto queue = std::make_shared<tw::async::BoundedReceiver<Bytes>>(std::move(datagrams));

  Side up = [socket, queue]() -> asio::awaitable<tw::Status> {
    for (;;) {
      auto datagram = co_await queue->recv();
      if (!datagram) co_return tw::Status{};
      std::error_code ec;
      // The datagram stays in this frame until the send completes, which the buffer needs since it
      // only points at the bytes. Sends are therefore one at a time and in queue order.
      co_await socket->async_send(asio::buffer(*datagram), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return tw::fail(tw::Error(ec.message(), ec).context("send UDP datagram"));
    }
  };
  Side down = [socket, activity, sink]() -> asio::awaitable<tw::Status> {
    // One buffer serves the whole flow. It is large enough for any UDP payload outside jumbograms,
    // so a datagram is not cut short.
    std::vector<std::uint8_t> buffer(65'535);
    for (;;) {
      std::error_code ec;
      const std::size_t n =
          co_await socket->async_receive(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
      // A connected UDP socket can also report here that the peer's port is unreachable, which
      // then ends the flow.
      if (ec) co_return tw::fail(tw::Error(ec.message(), ec).context("receive UDP datagram"));
      activity->touch();
      // The sink gets a copy of exactly n bytes, as the buffer is reused at once. An empty
      // datagram is passed on too; for UDP, zero bytes don't mean the end.
      sink(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)));
    }
  };
  auto racing = first_of(std::move(up), std::move(down));
  co_return co_await std::move(racing);
}

}  // namespace tw_engine::udp
