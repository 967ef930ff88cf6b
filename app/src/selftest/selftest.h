#pragma once
// --selftest-connect: a tunnel brought up through the same controller as the window uses,
// driven by commands on standard input and watched through answer lines on standard output.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "tw/async/unbounded_queue.h"
#include "tw/result.h"
#include "tw_protocol/start_params.h"
#include "vpn/helper_vpn.h"

namespace tarnwell::main {

struct SelftestOptions {
  // Writes one whole line (with its line feed) at once; standard output when empty.
  std::function<void(std::string_view)> write_line;
  // Starts reading the command lines; standard input when empty.
  std::function<tw::async::UnboundedReceiver<std::string>()> start_input;
  std::chrono::milliseconds event_limit{20'000};
  // A ping answer that does not come within this is taken as a ping that found nothing.
  std::chrono::milliseconds ping_limit{10'000};
  std::chrono::milliseconds stop_pause{500};
};

// Brings the tunnel up with `params` and serves the commands until stop or the end of input.
asio::awaitable<tw::Status> selftest(tw_protocol::StartParams params, vpn::HelperVpn vpn, SelftestOptions options = {});

// The statistics printer: "STATS <rx> <tx>" for every Stats event until the first receive error.
asio::awaitable<void> selftest_stats(tw::async::BroadcastReceiver<vpn::TunnelEvent> events,
                                     std::function<void(std::string_view)> write_line);

// Standard input's lines, without their line ends, from a thread of their own; the queue
// closes at the end of input or on a read error.
tw::async::UnboundedReceiver<std::string> stdin_lines();

// The role: reads the start parameters from `params_file` and runs the self-test on a
// runtime of its own with the real controller.
tw::Status run_selftest_connect(const std::filesystem::path& params_file);

}  // namespace tarnwell::main
