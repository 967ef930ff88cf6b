#include "tw_engine/mux.h"
#include "tw_engine/outbound.h"
#include "tw_net/session.h"

namespace tw_net {

NodeLink make_node_link(const tw_proto::ClientConfig& node, std::shared_ptr<tw_engine::net::ProtectSocket> protect,
                        asio::any_io_executor executor) {
  auto outbound = tw_engine::Outbound::make(node, std::move(protect));
  auto pool = std::make_shared<tw_engine::mux::MuxPool>(tw_engine::outbound::mux_dial(outbound), executor);
  NodeLink link;
  link.dialer = outbound;
  link.close_mux_sessions = [pool] { pool->close_all(); };
  link.unreachable_for = [outbound] {
    return outbound->unreachable_for().value_or(std::chrono::steady_clock::duration::zero());
  };
  link.probe = [outbound](tw_engine::ProbeTarget target) { return tw_engine::probe::probe_node(outbound, target); };
  link.mux_pool = pool;
  return link;
}

}  // namespace tw_net
