#pragma once
// The real tunnel controller: one link at a time to the privileged side (the service's pipe
// or a loopback connection from an elevated helper), commands queued to the link's writer,
// events read by the link's reader and broadcast as TunnelEvent values.
//
// Copies share everything, so every copy sees the same link, ad-block list and waiter.

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "helper/transport/buffered_reader.h"
#include "helper/transport/halves.h"
#include "tw/async/runtime.h"
#include "tw/async/unbounded_queue.h"
#include "tw_protocol/command.h"
#include "vpn/vpn.h"

namespace tarnwell::vpn {

using CommandSender = tw::async::UnboundedSender<tw_protocol::HelperCommand>;
using CommandReceiver = tw::async::UnboundedReceiver<tw_protocol::HelperCommand>;

// The current link: its command queue and whether both of its tasks still run.
struct LinkHandle {
  CommandSender sender;
  std::shared_ptr<std::atomic<bool>> alive;
};

// A connected stream to the privileged side as the link set-up leaves it: the reader that
// read the first line (bytes it buffered beyond that line are kept) and the write half.
struct PreparedLink {
  std::string name;  // "service" or "helper"
  helper::transport::BufferedReader reader;
  helper::transport::WriteHalf write;
};

// The answer channel of the latest ping, shared with the link reader.
struct PingWaiter {
  std::mutex mu;
  std::optional<tw::async::OneshotSender<PingAnswer>> sender;
};

class HelperVpn;

// Reaches the privileged side and returns the stream, or why it could not. Runs with the
// controller's link lock held, so set-ups never overlap.
using LinkSetUp = std::function<asio::awaitable<std::expected<PreparedLink, PrepareError>>(HelperVpn&)>;

struct HelperVpnOptions {
  std::chrono::milliseconds heartbeat_period{2000};
};

class HelperVpn final : public Vpn {
 public:
  // No link yet: nothing is spawned or connected until ready(). The two-argument form
  // reaches the installed service or an elevated helper (link_set_up.h).
  HelperVpn(tw::async::RuntimeHandle runtime, std::filesystem::path helper_dir);
  HelperVpn(tw::async::RuntimeHandle runtime, std::filesystem::path helper_dir, LinkSetUp set_up,
            HelperVpnOptions options = {});

  tw::async::OneshotReceiver<PrepareResult> ready() override;
  void start(tw_protocol::StartParams params) override;
  void stop() override;
  void update_routing(tw_protocol::RoutingSpec routing) override;
  void set_adblock(std::shared_ptr<const std::vector<std::string>> domains) override;
  std::optional<tw::async::OneshotReceiver<PingAnswer>> ping(std::vector<std::string> hosts) override;
  tw::async::BroadcastReceiver<TunnelEvent> subscribe() override;
  void shutdown() override;

  // True when the command went onto the current link's queue; a command not queued is dropped.
  bool queue_command(tw_protocol::HelperCommand command) const;

  // Starts the writer and the reader of a new link on the runtime; the caller installs the
  // result as the current link.
  LinkHandle spawn_link_tasks(helper::transport::BufferedReader reader,
                              helper::transport::WriteHalf write) const;

  // What ready() runs: under the link lock, answers at once for a live link, else drops a
  // dead one, runs the set-up and installs the link it made.
  asio::awaitable<PrepareResult> connect_link();

  // The broadcast's sending side, for an event of the caller's own.
  const tw::async::BroadcastSender<TunnelEvent>& events() const;
  const tw::async::RuntimeHandle& runtime() const;
  const std::filesystem::path& helper_dir() const { return helper_dir_; }

 private:
  struct Shared;
  void install_link(PreparedLink link);

  std::shared_ptr<Shared> shared_;
  std::filesystem::path helper_dir_;
};

}  // namespace tarnwell::vpn
