#pragma once
// The one lwIP call the bridge does not wrap: closing only the sending side.
struct tcp_pcb;
namespace tw_engine::tcp_flow {
// tcp_shutdown(pcb, 0, 1): the FIN towards the application.
int lwip_shutdown_send(tcp_pcb* pcb);
}
