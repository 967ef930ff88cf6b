// The six functions registered with the bridge. They run on the stack thread inside
// bridge_input, bridge_check_timeouts and the connection operations; nothing escapes
// them into lwIP. Only IPv4 reaches the flows.
#include <cstring>
#include <type_traits>

#include "stack_context.h"
#include "tw_lwip/sys.h"

namespace tw_engine::stack {
namespace {

std::uint64_t flow_id(void* conn) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(conn)); }

asio::ip::address_v4 v4(const std::uint8_t* bytes) {
  asio::ip::address_v4::bytes_type b;
  std::memcpy(b.data(), bytes, 4);
  return asio::ip::address_v4(b);
}

std::optional<std::uint64_t> on_tcp_accept(Endpoint4 destination, tcp_pcb* pcb) {
  Borrow ctx;
  if (!ctx) return std::nullopt;
  auto router = ctx->engine->router();
  if (router->decide_ip(asio::ip::address(destination.address)) == RouteDecision::Reject) return std::nullopt;
  const std::uint64_t id = ctx->next_flow_id++;
  const bool sniff = !router->is_always_direct(destination.address.to_string());
  router.reset();
  auto entry = tcp_flow::spawn_flow(*ctx, id, pcb, destination, sniff);
  ctx->flows.erase(id);
  ctx->flows.emplace(id, std::move(entry));
  ctx->stats->tcp_accepted.fetch_add(1);
  ctx->publish_counts();
  return id;
}

void on_tcp_recv(std::uint64_t id, const std::uint8_t* data, std::int32_t len) {
  std::optional<Bytes> bytes;
  if (data != nullptr && len > 0) bytes.emplace(data, data + len);
  Borrow ctx;
  if (!ctx) return;
  tcp_flow::on_receive(*ctx, id, std::move(bytes));
}

void on_tcp_sent(std::uint64_t id) {
  Borrow ctx;
  if (!ctx) return;
  ctx->memory_freed = true;  // acknowledged segments went back to lwIP's pools
  if (ctx->flows.contains(id)) ctx->marked.push_back(id);
}

void on_tcp_err(std::uint64_t id, int code) {
  Borrow ctx;
  if (!ctx) return;
  tcp_flow::on_error(*ctx, id, code);
}

void on_udp_recv(Endpoint4 source, Endpoint4 destination, const std::uint8_t* data, std::int32_t len) {
  Bytes datagram;
  if (data != nullptr && len > 0) datagram.assign(data, data + len);
  Borrow ctx;
  if (!ctx) return;
  auto router = ctx->engine->router();
  const RouteDecision decision = router->decide_ip(asio::ip::address(destination.address));
  if (decision == RouteDecision::Reject) return;
  if (decision == RouteDecision::Proxy && destination.port == 443 && router->quic_guard()) return;
  router.reset();
  if (!ctx->udp) return;
  ctx->udp->insert(source, destination, std::move(datagram), decision, ctx->commands, ctx->engine);
  ctx->publish_counts();
}

// Runs a handler so that nothing it throws (an allocation failure) reaches lwIP; what
// it was doing is dropped, as when the context is unavailable.
template <class F>
auto guarded(F f) noexcept -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    if constexpr (!std::is_void_v<decltype(f())>) return {};
  }
}

// Adapters with the bridge's signatures.
extern "C" void output_fn(const uint8_t* packet, int32_t len, int /*is_ipv6*/) {
  if (packet == nullptr || len <= 0) return;
  guarded([&] { on_netif_output(packet, len); });
}

extern "C" void* accept_fn(const uint8_t* /*remote_addr*/, uint16_t /*remote_port*/, const uint8_t* local_addr,
                           uint16_t local_port, int is_ipv6, tcp_pcb* pcb) {
  if (local_addr == nullptr || pcb == nullptr || is_ipv6 != 0) return nullptr;
  auto id = guarded([&] { return on_tcp_accept(Endpoint4{v4(local_addr), local_port}, pcb); });
  if (!id) return nullptr;
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(*id));
}

extern "C" void recv_fn(void* conn, const uint8_t* data, int32_t len) {
  guarded([&] { on_tcp_recv(flow_id(conn), len > 0 ? data : nullptr, len); });
}

extern "C" void sent_fn(void* conn, uint16_t /*len*/) {
  guarded([&] { on_tcp_sent(flow_id(conn)); });
}

extern "C" void err_fn(void* conn, int err) {
  guarded([&] { on_tcp_err(flow_id(conn), err); });
}

extern "C" void udp_recv_fn(const uint8_t* src_addr, uint16_t src_port, const uint8_t* dst_addr, uint16_t dst_port,
                            int is_ipv6, const uint8_t* data, int32_t len) {
  if (src_addr == nullptr || dst_addr == nullptr || is_ipv6 != 0) return;
  guarded([&] {
    on_udp_recv(Endpoint4{v4(src_addr), src_port}, Endpoint4{v4(dst_addr), dst_port}, len > 0 ? data : nullptr, len);
  });
}

}  // namespace

void install_bridge() {
  bridge_set_output_fn(output_fn);
  bridge_set_accept_fn(accept_fn);
  bridge_set_recv_fn(recv_fn);
  bridge_set_sent_fn(sent_fn);
  bridge_set_err_fn(err_fn);
  bridge_set_udp_recv_fn(udp_recv_fn);
  bridge_reset_timeouts();
  bridge_init();
}

}  // namespace tw_engine::stack
