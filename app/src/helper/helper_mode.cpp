/*
 * Runs the helper process from the token file to shutdown. The entry point reads the token, builds
 * the runtime and the loop context, and blocks on the main coroutine, which replays the recovery
 * step and then connects and greets under one timeout. After that two tasks race: serving
 * commands, which begins after the peer check, and watching the GUI process. If the watch wins, a
 * slot shared with the command loop gives up the session's state, so that the session can be
 * stopped before the coroutine returns.
 */
#include "helper/helper_mode.h"

#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "helper/gui_peer.h"
#include "helper/handlers.h"
#include "helper/line_stream.h"
#include "helper/loop_context.h"
#include "helper/state_slot.h"
#include "helper/tw_net_starter.h"
#include "platform/private_dirs.h"
#include "platform/process_watch.h"
#include "tw/log.h"
#include "tw/utf8_path.h"
#include "tw/white_space.h"

namespace tarnwell::helper {
namespace {

constexpr std::size_t kTokenFileLimit = 64 * 1024;

// Connects back and says hello, under one time limit.
asio::awaitable<tw::Result<Stream>> connect_and_greet(std::string ipc, std::string token,
                                                      transport::ConnectOptions connect) {
  auto op = transport::connect_socket(std::move(ipc), std::move(connect));
  auto socket = co_await std::move(op);
  if (!socket) co_return tw::fail(std::move(socket).error());
  const std::string hello = tw_protocol::HelperEvent(tw_protocol::HelperEvent::Hello{
                                                         std::move(token), kHelloVersion,
                                                         static_cast<std::uint32_t>(::getpid()),
                                                         std::string(kAppVersion)})
                                .write_line();
  // The socket has to stay in place until the write is done; it is moved out to the caller after
  // that.
  auto write = write_whole(*socket, hello);
  auto error = co_await std::move(write);
  if (error) co_return tw::fail(tw::Error(error.message(), error).context("write hello"));
  co_return std::move(*socket);
}

// Serves the connection's commands once its peer is known to be the GUI process; a peer
// that is not is closed with the connection before any command is read.
asio::awaitable<tw::Status> serve_gui(Stream connection, std::uint32_t gui_pid, GuiPeerOptions peer,
                                      LoopContext context) {
  // The check borrows the connection by reference, so it must be finished before the connection is
  // moved into the command loop.
  auto check = check_gui_peer(connection, gui_pid, peer);
  auto checked = co_await std::move(check);
  if (!checked) co_return tw::fail(std::move(checked).error());
  auto loop = command_loop(std::move(connection), std::move(context));
  auto end = co_await std::move(loop);
  co_return end;
}

}  // namespace

asio::awaitable<void> watch_gui_process(std::uint32_t pid, std::chrono::milliseconds period) {
  // Sleeps in 24-hour steps without ever returning, so in a race it ends by cancellation alone.
  auto forever = []() -> asio::awaitable<void> {
    for (;;) {
      auto nap = tw::async::sleep_for(std::chrono::hours(24));
      co_await std::move(nap);
    }
  };
  // Returning here would count as "the GUI is gone" and end the helper, so without a process id
  // this waits for good and leaves the ending to the other branch.
  if (pid == 0) {
    auto op = forever();
    co_await std::move(op);
    co_return;
  }
  auto watch = platform::ProcessWatch::open(pid);
  if (!watch) {
    // A process that is already gone is the very event waited for. Any other failure says nothing
    // about the GUI, so it must not end the helper.
    if (platform::ProcessWatch::gone(watch.error())) co_return;
    TW_WARN(kLogTarget, "cannot watch GUI process {}; relying on the IPC connection", pid);
    auto op = forever();
    co_await std::move(op);
    co_return;
  }
  for (;;) {
    // The pause comes before the test, so the end of the process is noticed up to about one period
    // late: 2 s with the default parent_check.
    auto nap = tw::async::sleep_for(period);
    co_await std::move(nap);
    if (watch->ended()) co_return;
  }
}

asio::awaitable<tw::Status> helper_main(std::string ipc, std::string token, std::uint32_t parent_pid,
                                        LoopContext context, HelperOptions options) {
  // Runs before the connect, and so also when the GUI then cannot be reached.
  restore_at_start(options.recovery);

  auto greet = connect_and_greet(std::move(ipc), std::move(token), options.connect);
  auto bounded = tw::async::with_timeout(options.connect_limit, std::move(greet));
  auto connected = co_await std::move(bounded);
  if (!connected) co_return tw::fail(std::move(connected).error());

  // The connection's record, so that the GUI-gone branch can take its session down.
  auto slot = std::make_shared<StateSlot>();
  auto loop = serve_gui(std::move(*connected), parent_pid, options.gui_peer, with_slot(std::move(context), slot));
  auto gone = [](std::uint32_t pid, std::chrono::milliseconds period) -> asio::awaitable<void> {
    auto op = watch_gui_process(pid, period);
    co_await std::move(op);
    // Said before the loop is cancelled and takes the tunnel down.
    TW_WARN(kLogTarget, "GUI process {} is gone; shutting down", pid);
  };
  auto watch = gone(parent_pid, options.parent_check);
  // Neither branch is favoured; the loser is cancelled and has ended when this returns.
  auto race = tw::async::first_of(std::move(loop), std::move(watch));
  auto outcome = co_await std::move(race);
  // Set when the serving branch ended first, a failed peer check included: its status becomes the
  // result. Otherwise the GUI process is gone, which counts as a normal end.
  if (outcome.first) co_return std::move(*outcome.first);

  // The loop's ending already stops the session; stopping it here as well makes sure its
  // teardown has finished before the process goes.
  if (auto state = slot->take()) {
    auto stop = stop_session(std::move(state));
    co_await std::move(stop);
  }
  co_return tw::Status{};
}

tw::Status run(const std::string& ipc, const std::string& token_file, std::uint32_t parent_pid,
               HelperOptions options) {
  auto text = platform::read_regular_file(tw::path_from_utf8(token_file), kTokenFileLimit);
  if (!text) return tw::fail(std::move(text).error().context("read token " + token_file));
  // A line break at the end of the file must not become part of the token sent in the hello.
  std::string token(tw::trim_white_space(*text));

  auto runtime = tw::async::Runtime::create(
      {.workers = 3, .name = "helper", .shutdown_timeout = options.shutdown_limit});
  if (!runtime) return tw::fail(std::move(runtime).error());
  const tw::async::RuntimeHandle handle = (*runtime)->handle();
  // Copied now because the options are moved into the body below, while the limit is needed after
  // the body has ended.
  const auto shutdown_limit = options.shutdown_limit;

  LoopContext context = build_context(handle, options.make_starter, options.loop, options.watch, options.ping);

  // Mutable because the captured values are moved on into helper_main; the body can therefore run
  // only once.
  auto body = [ipc, token = std::move(token), parent_pid, context = std::move(context),
               options = std::move(options)]() mutable -> asio::awaitable<tw::Status> {
    auto op = helper_main(std::move(ipc), std::move(token), parent_pid, std::move(context), std::move(options));
    auto end = co_await std::move(op);
    co_return end;
  };
  auto end = (*runtime)->block_on(std::move(body));
  (*runtime)->shutdown(shutdown_limit);
  // Two layers: the outer result tells whether the body delivered a status at all, the inner one
  // is helper_main's own. Both are returned after the shutdown, so its limit also applies when the
  // helper failed.
  if (!end) return tw::fail(std::move(end).error());
  return std::move(*end);
}

}  // namespace tarnwell::helper
