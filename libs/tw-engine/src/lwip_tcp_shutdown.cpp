#include "lwip_tcp_shutdown.h"

#include "lwip/tcp.h"

namespace tw_engine::tcp_flow {
int lwip_shutdown_send(tcp_pcb* pcb) { return pcb == nullptr ? static_cast<int>(ERR_ARG) : tcp_shutdown(pcb, 0, 1); }
}  // namespace tw_engine::tcp_flow
