/* The bridge between lwIP and the packet engine: one catch-all interface, four
 * catch-all PCBs, six engine callbacks and the few operations the engine needs.
 *
 * Everything here runs on the stack thread only: lwIP state is process-wide and
 * the bridge takes no locks. Addresses are 4 (IPv4) or 16 (IPv6) bytes in
 * network order, ports are in host order; every pointer handed to a callback
 * is valid only during that call.
 *
 * Calling order: the six bridge_set_*_fn, bridge_reset_timeouts, bridge_init; then
 * any number of bridge_input, bridge_check_timeouts (every 250 ms) and connection
 * operations; finally bridge_shutdown, after which a new bridge_init may follow. */
#ifndef TW_LWIP_BRIDGE_H
#define TW_LWIP_BRIDGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An lwIP TCP connection; opaque to the engine. */
struct tcp_pcb;

/* lwIP error codes the engine acts on. */
enum {
  BRIDGE_ERR_OK = 0,
  BRIDGE_ERR_MEM = -1,   /* send buffer or queue full: retry after the next sent callback */
  BRIDGE_ERR_ABRT = -13, /* connection aborted */
  BRIDGE_ERR_RST = -14,  /* connection reset by the peer */
  BRIDGE_ERR_CLSD = -15  /* connection closed */
};

/* One packet leaving lwIP through the interface. */
typedef void (*bridge_output_fn)(const uint8_t *packet, int32_t len, int is_ipv6);
/* A connection reached ESTABLISHED. Returns the engine's handle for it (kept as
 * the PCB's callback argument), or NULL to refuse it with RST. */
typedef void *(*bridge_accept_fn)(const uint8_t *remote_addr, uint16_t remote_port,
                                  const uint8_t *local_addr, uint16_t local_port, int is_ipv6,
                                  struct tcp_pcb *pcb);
/* lwIP has freed the connection (err < 0); the PCB must not be used again. */
typedef void (*bridge_err_fn)(void *conn, int err);
/* Data from the client; data NULL and len 0 when the client closed its side. */
typedef void (*bridge_recv_fn)(void *conn, const uint8_t *data, int32_t len);
/* The client acknowledged len more bytes. */
typedef void (*bridge_sent_fn)(void *conn, uint16_t len);
/* One datagram, with the destination the application sent it to. */
typedef void (*bridge_udp_recv_fn)(const uint8_t *src_addr, uint16_t src_port,
                                   const uint8_t *dst_addr, uint16_t dst_port, int is_ipv6,
                                   const uint8_t *data, int32_t len);

void bridge_set_output_fn(bridge_output_fn fn);
void bridge_set_accept_fn(bridge_accept_fn fn);
void bridge_set_err_fn(bridge_err_fn fn);
void bridge_set_recv_fn(bridge_recv_fn fn);
void bridge_set_sent_fn(bridge_sent_fn fn);
void bridge_set_udp_recv_fn(bridge_udp_recv_fn fn);

/* Forgets lwIP's pending timeouts (the pools are re-initialised by bridge_init). */
void bridge_reset_timeouts(void);
/* Brings the stack up; a stack still up is torn down first without err callbacks. */
void bridge_init(void);
/* What became of a packet given to bridge_input. */
enum bridge_input_result {
  BRIDGE_INPUT_TAKEN = 0,   /* lwIP has it (it may still discard it by TCP's rules) */
  BRIDGE_INPUT_NO_PBUF = 1, /* the pbuf pool was empty: the packet is lost */
  BRIDGE_INPUT_REFUSED = 2  /* stack down, too short, or refused by lwIP's input */
};
/* One IP packet into lwIP; len above 65,535 is cut to 16 bits. */
int bridge_input(const uint8_t *packet, int32_t len);
/* Runs every lwIP timeout that is due. */
void bridge_check_timeouts(void);
/* Aborts every connection (err callback with BRIDGE_ERR_ABRT each) and brings
 * the stack down; nothing when it is not up. */
void bridge_shutdown(void);

/* tcp_write with copy; len at most 65,535. Returns 0 or the lwIP error code. */
int bridge_tcp_write(struct tcp_pcb *pcb, const uint8_t *data, uint32_t len);
int bridge_tcp_output(struct tcp_pcb *pcb);
/* Reopens the receive window by len bytes (at most 65,535). */
void bridge_tcp_recved(struct tcp_pcb *pcb, uint32_t len);
/* Free send-buffer space in bytes. */
uint32_t bridge_tcp_sndbuf(struct tcp_pcb *pcb);
/* Detach the engine from the PCB, then close it (abort if close fails) or
 * abort it. After either, the bridge never calls the engine for it again. */
void bridge_tcp_close(struct tcp_pcb *pcb);
void bridge_tcp_abort(struct tcp_pcb *pcb);

/* Sends one datagram whose source is the from endpoint (the address and port
 * the application had sent to), through the tun interface. */
void bridge_udp_sendto(const uint8_t *from_addr, uint16_t from_port, const uint8_t *to_addr,
                       uint16_t to_port, int is_ipv6, const uint8_t *data, int32_t len);

/* Port functions, supplied by the engine side (namespace tw_lwip_sys). */
void lwip_log_sink(int priority, const char *text);
uint32_t lwip_rand(void);
uint32_t sys_now(void);

#ifdef __cplusplus
}
#endif

#endif /* TW_LWIP_BRIDGE_H */
