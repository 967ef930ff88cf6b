/*
 * Keeps one link to the privileged side and passes commands to it through a queue. ready() spawns
 * connect_link, which runs the set-up under link_lock and publishes the new link's queue; the
 * other methods push commands onto that queue without waiting for a set-up. Results come back
 * through the event broadcast, or through the ping waiter for a ping. The ad-block list is stored
 * here so that it can be sent again on each new link.
 */
#include "vpn/helper_vpn.h"

#include <utility>

#include "tw/async/mutex.h"
#include "tw/log.h"
#include "vpn/link_tasks.h"

namespace tarnwell::vpn {

namespace {
constexpr const char* kTarget = "tarnwell::vpn";
constexpr std::size_t kEventCapacity = 256;
}  // namespace

using tw_protocol::HelperCommand;

struct HelperVpn::Shared {
  Shared(tw::async::RuntimeHandle rt, LinkSetUp setup, HelperVpnOptions opts)
      : runtime(std::move(rt)), set_up(std::move(setup)), options(opts),
        events(tw::async::Broadcast<TunnelEvent>::make(kEventCapacity)) {}

  tw::async::RuntimeHandle runtime;
  LinkSetUp set_up;
  HelperVpnOptions options;
  tw::async::BroadcastSender<TunnelEvent> events;

  // Held for a whole set-up; `link` is touched only under it.
  tw::async::AsyncMutex link_lock;
  std::optional<LinkHandle> link;

  // Lock order: adblock_mu, then sender_mu. Neither is held across a wait.
  std::mutex sender_mu;
  // A copy of the link's sender under its own mutex: command methods must not wait for link_lock,
  // which is held for a whole set-up.
  std::optional<CommandSender> sender;
  std::mutex adblock_mu;
  // Null until the first set_adblock, in which case start sends no list; an empty list is still
  // sent.
  std::shared_ptr<const std::vector<std::string>> adblock;
  std::atomic<bool> adblock_sent{false};

  // Allocated apart from Shared because link_reader is given this pointer and not Shared itself.
  std::shared_ptr<PingWaiter> ping_waiter = std::make_shared<PingWaiter>();
};

HelperVpn::HelperVpn(tw::async::RuntimeHandle runtime, std::filesystem::path helper_dir, LinkSetUp set_up,
                     HelperVpnOptions options)
    : shared_(std::make_shared<Shared>(std::move(runtime), std::move(set_up), options)),
      helper_dir_(std::move(helper_dir)) {}

tw::async::OneshotReceiver<PrepareResult> HelperVpn::ready() {
  auto [tx, rx] = tw::async::Oneshot<PrepareResult>::make();
  // The captured copy shares ownership of the state, which therefore outlives a controller dropped
  // during the set-up.
  shared_->runtime.spawn([self = *this, tx = std::move(tx)]() mutable -> asio::awaitable<void> {
    auto set_up_op = self.connect_link();
    PrepareResult outcome = co_await std::move(set_up_op);
    (void)tx.send(std::move(outcome));  // nobody listening any more: dropped
  });
  return std::move(rx);
}

asio::awaitable<PrepareResult> HelperVpn::connect_link() {
  auto lock_op = shared_->link_lock.lock();
  tw::async::AsyncMutex::Guard guard = co_await std::move(lock_op);
  // A second ready() waits for the lock, then finds the link the first one made and succeeds
  // without another set-up.
  if (shared_->link && shared_->link->alive->load()) co_return PrepareResult{};
  shared_->link.reset();
  auto set_up_op = shared_->set_up(*this);
  std::expected<PreparedLink, PrepareError> prepared = co_await std::move(set_up_op);
  // link stays empty after a failure, so the next ready() tries again.
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  install_link(std::move(*prepared));
  co_return PrepareResult{};
}

void HelperVpn::install_link(PreparedLink link) {
  TW_INFO(kTarget, "tunnel {} connected", link.name);
  LinkHandle handle = spawn_link_tasks(std::move(link.reader), std::move(link.write));
  {
    std::lock_guard lock(shared_->sender_mu);
    shared_->sender = handle.sender;
  }
  shared_->link = std::move(handle);
  // The new link has not had the stored ad-block list yet: the next start sends it first.
  shared_->adblock_sent.store(false);
}

LinkHandle HelperVpn::spawn_link_tasks(helper::transport::BufferedReader reader,
                                       helper::transport::WriteHalf write) const {
  auto [tx, rx] = tw::async::UnboundedQueue<HelperCommand>::make();
  // True before either task is spawned, so a task that ends at once cannot have its mark
  // overwritten.
  auto alive = std::make_shared<std::atomic<bool>>(true);
  shared_->runtime.spawn(link_writer(std::move(rx), std::move(write), alive, shared_->options.heartbeat_period));
  shared_->runtime.spawn(link_reader(std::move(reader), shared_->events, shared_->ping_waiter, alive));
  return LinkHandle{std::move(tx), std::move(alive)};
}

bool HelperVpn::queue_command(HelperCommand command) const {
  std::lock_guard lock(shared_->sender_mu);
  if (!shared_->sender) return false;
  return shared_->sender->send(std::move(command)).has_value();
}

void HelperVpn::start(tw_protocol::StartParams params) {
  // The exchange lets one start per link queue the stored list, ahead of its own parameters. With
  // no list stored the flag is still set, as a later set_adblock queues its list itself.
  if (!shared_->adblock_sent.exchange(true)) {
    std::lock_guard lock(shared_->adblock_mu);
    if (shared_->adblock) queue_command(HelperCommand::SetAdblock{*shared_->adblock});
  }
  // start returns nothing, so a command that could not be queued is reported to subscribers as a
  // failed state.
  if (!queue_command(std::move(params))) {
    shared_->events.send(TunnelEvent::State{TunnelState::failed, "tunnel service not connected"});
  }
}

// The stopped state is broadcast whether or not the command was queued, so subscribers see it even
// without a link.
void HelperVpn::stop() {
  queue_command(HelperCommand::Stop{});
  shared_->events.send(TunnelEvent::State{TunnelState::stopped, std::nullopt});
}

void HelperVpn::update_routing(tw_protocol::RoutingSpec routing) {
  queue_command(HelperCommand::UpdateRouting{std::move(routing)});
}

void HelperVpn::set_adblock(std::shared_ptr<const std::vector<std::string>> domains) {
  if (!domains) domains = std::make_shared<const std::vector<std::string>>();
  // Held over both the store and the queueing, so that concurrent callers' lists are queued in the
  // order they are stored. If queueing fails the flag becomes false and the next start tries the
  // list again.
  std::lock_guard lock(shared_->adblock_mu);
  shared_->adblock = domains;
  shared_->adblock_sent.store(queue_command(HelperCommand::SetAdblock{*domains}));
}

std::optional<tw::async::OneshotReceiver<PingAnswer>> HelperVpn::ping(std::vector<std::string> hosts) {
  auto [tx, rx] = tw::async::Oneshot<PingAnswer>::make();
  std::optional<tw::async::OneshotSender<PingAnswer>> replaced;
  {
    std::lock_guard lock(shared_->ping_waiter->mu);
    // The earlier sender is moved out under the lock but destroyed after it, so closing its
    // channel does not happen while mu is held. The new sender is in place before the command is
    // queued; otherwise a quick answer could find no waiter.
    replaced.swap(shared_->ping_waiter->sender);
    shared_->ping_waiter->sender.emplace(std::move(tx));
  }
  replaced.reset();  // the earlier caller's channel reports closure
  if (!queue_command(HelperCommand::Ping{std::move(hosts)})) return std::nullopt;
  return std::move(rx);
}

tw::async::BroadcastReceiver<TunnelEvent> HelperVpn::subscribe() { return shared_->events.subscribe(); }

// Unlike stop, this broadcasts nothing; without a link the command is simply dropped.
void HelperVpn::shutdown() { queue_command(HelperCommand::Shutdown{}); }

const tw::async::BroadcastSender<TunnelEvent>& HelperVpn::events() const { return shared_->events; }

const tw::async::RuntimeHandle& HelperVpn::runtime() const { return shared_->runtime; }

}  // namespace tarnwell::vpn
