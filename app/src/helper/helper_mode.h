#pragma once
// Helper mode: the elevated process the GUI starts for one connection. It replays a
// journal left behind, connects back to the GUI, proves itself with the token and serves
// the GUI's commands until the connection ends or the GUI process is gone.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "helper/command_loop.h"
#include "helper/gui_peer.h"
#include "helper/recovery.h"
#include "helper/transport/connect.h"
#include "tw/async.h"
#include "tw/result.h"

namespace tarnwell::helper {

struct HelperOptions {
  RecoveryOptions recovery = RecoveryOptions::fixed();
  // The session starter on the helper's runtime: the real network session when empty.
  std::function<std::shared_ptr<SessionStarter>(tw::async::RuntimeHandle)> make_starter;
  std::chrono::milliseconds parent_check{2'000};    // how often the GUI process is tested
  std::chrono::milliseconds connect_limit{10'000};  // connecting back and writing the hello
  std::chrono::milliseconds shutdown_limit{15'000};  // blocking work still running at the end
  transport::ConnectOptions connect;
  GuiPeerOptions gui_peer;
  LoopOptions loop;
  WatchOptions watch;
  PingOptions ping;
};

// The --helper role: reads the token, runs helper_main on a runtime of 3 workers.
tw::Status run(const std::string& ipc, const std::string& token_file, std::uint32_t parent_pid,
               HelperOptions options = {});

// The helper's body with the token read. The loop context's starter and runtime are set.
asio::awaitable<tw::Status> helper_main(std::string ipc, std::string token, std::uint32_t parent_pid,
                                        LoopContext context, HelperOptions options);

// Ends once process `pid` is gone, tested every `period`; never for pid 0 or a process
// that cannot be watched.
asio::awaitable<void> watch_gui_process(std::uint32_t pid, std::chrono::milliseconds period);

}  // namespace tarnwell::helper
