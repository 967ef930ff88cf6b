#include <functional>

#include "tw/log.h"
#include "tw_engine/udp.h"

namespace tw_engine::udp {

std::string FlowKey::text() const { return "(" + source.text() + ", " + destination.text() + ")"; }

std::size_t FlowKeyHash::operator()(const FlowKey& key) const {
  const std::uint64_t a = std::uint64_t{key.source.address.to_uint()} << 16 | key.source.port;
  const std::uint64_t b = std::uint64_t{key.destination.address.to_uint()} << 16 | key.destination.port;
  return std::hash<std::uint64_t>{}(a * 0x9e3779b97f4a7c15ULL ^ b);
}

void UdpReplySink::operator()(Bytes datagram) const {
  (void)commands.send(stack_command::UdpSend{std::move(datagram), from, to});
}

void Activity::touch() {
  const auto now = Clock::now();
  const auto ms = now < created ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(now - created).count();
  last_ms.store(static_cast<std::uint64_t>(ms));
}

Clock::duration UdpFlowEntry::idle(Clock::time_point now) const {
  const auto last = activity->created + std::chrono::milliseconds(activity->last_ms.load());
  return now - last;
}

void UdpFlowEntry::finish() const {
  activity->closed.store(true);
  task.abort();
}

void deliver(UdpFlowEntry& entry, Bytes datagram) {
  if (entry.activity->closed.load()) return;
  entry.activity->touch();
  (void)entry.queue.try_send(std::move(datagram));  // full (16 waiting) or gone: dropped
}

namespace {

asio::awaitable<void> flow_task(FlowContext context, tw_proto::Destination destination, bool direct,
                                tw::async::BoundedReceiver<Bytes> datagrams, std::shared_ptr<Activity> activity,
                                UdpReplySink sink) {
  struct CloseOnExit {
    Activity& activity;
    ~CloseOnExit() { activity.closed.store(true); }
  } close_on_exit{*activity};
  auto running = run_flow(std::move(context), destination, direct, std::move(datagrams), activity, std::move(sink));
  tw::Status ended = co_await std::move(running);
  if (!ended) TW_DEBUG(kLogTarget, "udp flow {} ended: {}", destination.fmt(), ended.error().report());
}

}  // namespace

UdpFlowEntry spawn_flow(const FlowContext& context, const FlowKey& key, RouteDecision route, UdpReplySink sink,
                        const FlowOptions& options) {
  auto [tx, rx] = tw::async::BoundedQueue<Bytes>::make(options.queue_depth);
  UdpFlowEntry entry;
  entry.queue = std::move(tx);
  entry.activity = std::make_shared<Activity>();
  entry.idle_timeout = key.destination.port == 53 ? options.dns_idle_timeout : options.idle_timeout;
  entry.direct = route == RouteDecision::Direct;
  tw_proto::Destination destination{tw_proto::Address::ip(asio::ip::address(key.destination.address)),
                                    key.destination.port};
  entry.task = tw::async::spawn_on(context.executor, [context, destination, direct = entry.direct, q = std::move(rx),
                                                      activity = entry.activity, sink = std::move(sink)]() mutable {
    return flow_task(std::move(context), std::move(destination), direct, std::move(q), std::move(activity),
                     std::move(sink));
  });
  entry.activity->touch();
  return entry;
}

FlowTable::FlowTable(asio::any_io_executor executor, std::shared_ptr<mux::MuxPool> mux, FlowOptions options)
    : executor_(std::move(executor)), mux_(std::move(mux)), options_(options) {}

FlowTable::~FlowTable() { clear(); }

const UdpFlowEntry* FlowTable::find(const FlowKey& key) const {
  auto it = flows_.find(key);
  return it == flows_.end() ? nullptr : &it->second;
}

void FlowTable::insert(Endpoint4 source, Endpoint4 destination, Bytes datagram, RouteDecision decision,
                       const CommandSender& commands, const std::shared_ptr<Engine>& engine) {
  (void)insert_datagram(FlowKey{source, destination}, std::move(datagram), decision, commands, engine);
}

bool FlowTable::insert_datagram(const FlowKey& key, Bytes datagram, RouteDecision route,
                                const CommandSender& commands, const std::shared_ptr<Engine>& engine) {
  if (auto it = flows_.find(key); it != flows_.end()) {
    if (!it->second.activity->closed.load()) {
      deliver(it->second, std::move(datagram));
      return true;
    }
    flows_.erase(it);  // its task ended: a fresh flow takes the datagram
  }
  if (flows_.size() >= options_.max_flows) {
    evict_idlest();
    if (flows_.size() >= options_.max_flows) {
      TW_WARN(kLogTarget, "UDP max flows reached, dropping {}", key.text());
      return false;
    }
  }
  FlowContext context{executor_, engine ? engine->protect() : nullptr, mux_};
  UdpFlowEntry entry =
      spawn_flow(context, key, route, UdpReplySink{commands, key.destination, key.source}, options_);
  deliver(entry, std::move(datagram));
  flows_.emplace(key, std::move(entry));
  return true;
}

void FlowTable::evict_idlest() {
  const auto now = Clock::now();
  auto idlest = flows_.end();
  for (auto it = flows_.begin(); it != flows_.end(); ++it) {
    if (idlest == flows_.end() || it->second.idle(now) > idlest->second.idle(now)) idlest = it;
  }
  if (idlest == flows_.end()) return;
  TW_DEBUG(kLogTarget, "UDP table full, evicting the idlest flow {}", idlest->first.text());
  idlest->second.finish();
  flows_.erase(idlest);
}

void FlowTable::sweep_idle() { sweep_idle(Clock::now()); }

void FlowTable::sweep_idle(Clock::time_point now) {
  std::erase_if(flows_, [now](auto& item) {
    const UdpFlowEntry& entry = item.second;
    if (entry.activity->closed.load()) return true;
    if (entry.idle(now) <= entry.idle_timeout) return false;
    entry.finish();
    return true;
  });
}

void FlowTable::reroute_flows(const Router& router) {
  std::erase_if(flows_, [&router](auto& item) {
    const FlowKey& key = item.first;
    const UdpFlowEntry& entry = item.second;
    const RouteDecision d = router.decide_ip(asio::ip::address(key.destination.address));
    const bool remove = d == RouteDecision::Reject ||
                        (d == RouteDecision::Proxy && key.destination.port == 443 && router.quic_guard()) ||
                        (d == RouteDecision::Direct) != entry.direct;
    if (remove) entry.finish();
    return remove;
  });
}

void FlowTable::clear() {
  for (auto& [key, entry] : flows_) entry.finish();
  flows_.clear();
}

}  // namespace tw_engine::udp
