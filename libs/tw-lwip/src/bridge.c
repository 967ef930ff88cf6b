/* The only code that touches lwIP structures. Runs on the stack thread alone,
 * so it takes no locks; lwIP itself keeps process-wide state. */
#include "tw_lwip/bridge.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "lwip/init.h"
#include "lwip/ip.h"
#include "lwip/mem.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/tcp.h"
#include "lwip/timeouts.h"
#include "lwip/udp.h"

#define BRIDGE_TAG "LWIP-Bridge"
#define PRIO_INFO 4
#define PRIO_ERROR 6

#define TUN_MTU 1400
#define LISTEN_BACKLOG 255

struct udp_destination {
  int valid; /* recorded from the packet being input right now */
  int type;  /* 0 IPv4, 6 IPv6 */
  uint8_t addr[16];
  uint16_t port;
};

static struct {
  int up;
  int suppress_err;
  struct netif netif;
  struct tcp_pcb *tcp_listen4;
  struct tcp_pcb *tcp_listen6;
  struct udp_pcb *udp4;
  struct udp_pcb *udp6;

  bridge_output_fn output_fn;
  bridge_accept_fn accept_fn;
  bridge_err_fn err_fn;
  bridge_recv_fn recv_fn;
  bridge_sent_fn sent_fn;
  bridge_udp_recv_fn udp_recv_fn;

  struct tcp_pcb *current_pcb;
  int aborted;
  struct udp_destination last_udp;

  /* Where chained pbufs are flattened (with_flat_bytes): one for what enters the
   * engine and one for what leaves it, since a receive callback may make lwIP
   * send an acknowledgement while its bytes are still being read. */
  uint8_t scratch_in[0xFFFF];
  uint8_t scratch_out[0xFFFF];
} g_bridge;

/* The PCB and aborted flag around one callback into the engine, which may nest. */
struct callback_frame {
  struct tcp_pcb *pcb;
  int aborted;
};

static struct callback_frame enter_callback(struct tcp_pcb *pcb) {
  struct callback_frame saved = {g_bridge.current_pcb, g_bridge.aborted};
  g_bridge.current_pcb = pcb;
  g_bridge.aborted = 0;
  return saved;
}

/* Restores the outer frame; returns whether the engine aborted the PCB meanwhile. */
static int leave_callback(struct callback_frame saved) {
  int aborted = g_bridge.aborted;
  g_bridge.current_pcb = saved.pcb;
  g_bridge.aborted = saved.aborted;
  return aborted;
}

static void bridge_log(int priority, const char *tag, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

static void bridge_log(int priority, const char *tag, const char *format, ...) {
  char text[512];
  va_list args;
  (void)tag; /* the engine logs under its own target */
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  lwip_log_sink(priority, text);
}

/* Address bytes of an lwIP address: 16 for IPv6, 4 for IPv4. */
static const uint8_t *address_bytes(const ip_addr_t *addr) {
  if (IP_IS_V6(addr)) {
    return (const uint8_t *)ip_2_ip6(addr)->addr;
  }
  return (const uint8_t *)&ip_2_ip4(addr)->addr;
}

static void make_address(ip_addr_t *out, const uint8_t *bytes, int is_ipv6) {
  memset(out, 0, sizeof *out);
  if (is_ipv6) {
    IP_SET_TYPE(out, IPADDR_TYPE_V6);
    memcpy(ip_2_ip6(out)->addr, bytes, 16);
    ip6_addr_assign_zone(ip_2_ip6(out), IP6_UNKNOWN, &g_bridge.netif);
  } else {
    IP_SET_TYPE(out, IPADDR_TYPE_V4);
    memcpy(&ip_2_ip4(out)->addr, bytes, 4);
  }
}

/* Hands a pbuf's bytes to fn: a single pbuf as it is, a chain flattened into
 * `scratch`. A pbuf holds at most 65,535 bytes, so the copy always fits: a
 * block from the lwIP heap could be refused when the heap is full, and the
 * bytes, already acknowledged or about to leave, would be lost. */
typedef void (*bytes_consumer)(const uint8_t *bytes, int32_t len, void *ctx);

static void with_flat_bytes(struct pbuf *p, uint8_t *scratch, bytes_consumer fn, void *ctx) {
  if (p->len == p->tot_len) {
    fn((const uint8_t *)p->payload, (int32_t)p->tot_len, ctx);
    return;
  }
  pbuf_copy_partial(p, scratch, p->tot_len, 0);
  fn(scratch, (int32_t)p->tot_len, ctx);
}

/* ---- output ---- */

static void emit_packet(const uint8_t *bytes, int32_t len, void *ctx) {
  g_bridge.output_fn(bytes, len, *(const int *)ctx);
}

static err_t netif_output(struct pbuf *p, int is_ipv6) {
  if (g_bridge.output_fn == NULL || p == NULL) {
    return ERR_OK;
  }
  with_flat_bytes(p, g_bridge.scratch_out, emit_packet, &is_ipv6);
  return ERR_OK;
}

static err_t netif_output_ip4(struct netif *netif, struct pbuf *p, const ip4_addr_t *addr) {
  (void)netif;
  (void)addr;
  return netif_output(p, 0);
}

static err_t netif_output_ip6(struct netif *netif, struct pbuf *p, const ip6_addr_t *addr) {
  (void)netif;
  (void)addr;
  return netif_output(p, 1);
}

static err_t tun_netif_init(struct netif *netif) {
  netif->name[0] = 't';
  netif->name[1] = 'n';
  netif->mtu = TUN_MTU;
  /* point-to-point: link up, no broadcast flag; netif_set_up raises UP */
  netif->flags = NETIF_FLAG_LINK_UP;
  netif->output = netif_output_ip4;
  netif->output_ip6 = netif_output_ip6;
  return ERR_OK;
}

/* ---- TCP callbacks ---- */

static err_t tcp_recv_cb(void *arg, struct tcp_pcb *pcb, struct pbuf *p, err_t err);
static err_t tcp_sent_cb(void *arg, struct tcp_pcb *pcb, u16_t len);
static void tcp_err_cb(void *arg, err_t err);

static err_t tcp_accept_cb(void *arg, struct tcp_pcb *newpcb, err_t err) {
  uint8_t remote[16];
  uint8_t local[16];
  int is_ipv6;
  void *conn;
  struct callback_frame saved;
  (void)arg;
  (void)err;

  if (newpcb == NULL || g_bridge.accept_fn == NULL) {
    bridge_log(PRIO_ERROR, BRIDGE_TAG, "[Bridge] tcp_accept_cb: no accept fn or no pcb");
    if (newpcb != NULL) {
      tcp_abort(newpcb);
    }
    return ERR_ABRT;
  }

  memcpy(remote, address_bytes(&newpcb->remote_ip), IP_IS_V6(&newpcb->remote_ip) ? 16 : 4);
  memcpy(local, address_bytes(&newpcb->local_ip), IP_IS_V6(&newpcb->local_ip) ? 16 : 4);
  is_ipv6 = IP_IS_V6(&newpcb->local_ip) ? 1 : 0;

  saved = enter_callback(newpcb);
  conn = g_bridge.accept_fn(remote, newpcb->remote_port, local, newpcb->local_port, is_ipv6, newpcb);
  if (leave_callback(saved)) {
    return ERR_ABRT;
  }

  if (conn != NULL) {
    tcp_arg(newpcb, conn);
    tcp_recv(newpcb, tcp_recv_cb);
    tcp_sent(newpcb, tcp_sent_cb);
    tcp_err(newpcb, tcp_err_cb);
    return ERR_OK;
  }
  bridge_log(PRIO_INFO, BRIDGE_TAG,
             "[Bridge] tcp_accept_cb: engine returned no connection, aborting pcb");
  tcp_abort(newpcb);
  return ERR_ABRT;
}

static void deliver_tcp_data(const uint8_t *bytes, int32_t len, void *conn) {
  g_bridge.recv_fn(conn, bytes, len);
}

static err_t tcp_recv_cb(void *arg, struct tcp_pcb *pcb, struct pbuf *p, err_t err) {
  struct callback_frame saved;
  (void)err;

  if (arg == NULL) {
    bridge_log(PRIO_ERROR, BRIDGE_TAG, "[Bridge] tcp_recv_cb: arg is NULL, aborting");
    if (p != NULL) {
      pbuf_free(p);
    }
    tcp_abort(pcb);
    return ERR_ABRT;
  }

  saved = enter_callback(pcb);
  if (p != NULL) {
    /* The window is reopened by the engine once its flow has consumed the data. */
    if (g_bridge.recv_fn != NULL) {
      with_flat_bytes(p, g_bridge.scratch_in, deliver_tcp_data, arg);
    }
    pbuf_free(p);
  } else if (g_bridge.recv_fn != NULL) {
    g_bridge.recv_fn(arg, NULL, 0);
  }
  return leave_callback(saved) ? ERR_ABRT : ERR_OK;
}

static err_t tcp_sent_cb(void *arg, struct tcp_pcb *pcb, u16_t len) {
  struct callback_frame saved;
  if (arg == NULL || g_bridge.sent_fn == NULL) {
    return ERR_OK;
  }
  saved = enter_callback(pcb);
  g_bridge.sent_fn(arg, len);
  return leave_callback(saved) ? ERR_ABRT : ERR_OK;
}

static void tcp_err_cb(void *arg, err_t err) {
  /* lwIP has already freed the PCB */
  if (arg == NULL || g_bridge.err_fn == NULL || g_bridge.suppress_err) {
    return;
  }
  g_bridge.err_fn(arg, (int)(s8_t)err);
}

/* ---- UDP ---- */

struct udp_delivery {
  const uint8_t *src;
  uint16_t src_port;
};

static void deliver_datagram(const uint8_t *bytes, int32_t len, void *ctx) {
  const struct udp_delivery *d = (const struct udp_delivery *)ctx;
  g_bridge.udp_recv_fn(d->src, d->src_port, g_bridge.last_udp.addr, g_bridge.last_udp.port,
                       g_bridge.last_udp.type == 6 ? 1 : 0, bytes, len);
}

static void udp_recv_cb(void *arg, struct udp_pcb *pcb, struct pbuf *p, const ip_addr_t *addr,
                        u16_t port) {
  struct udp_delivery d;
  (void)arg;
  (void)pcb;
  if (p == NULL) {
    return;
  }
  /* Without a destination recorded from this very packet (an IPv6 datagram
   * behind extension headers), an older packet's destination would be used. */
  if (g_bridge.udp_recv_fn == NULL || !g_bridge.last_udp.valid ||
      (g_bridge.last_udp.type == 6) != (IP_IS_V6(addr) != 0)) {
    pbuf_free(p);
    return;
  }
  d.src = address_bytes(addr);
  d.src_port = port;
  with_flat_bytes(p, g_bridge.scratch_in, deliver_datagram, &d);
  pbuf_free(p);
}

/* ---- engine API ---- */

void bridge_set_output_fn(bridge_output_fn fn) { g_bridge.output_fn = fn; }
void bridge_set_accept_fn(bridge_accept_fn fn) { g_bridge.accept_fn = fn; }
void bridge_set_err_fn(bridge_err_fn fn) { g_bridge.err_fn = fn; }
void bridge_set_recv_fn(bridge_recv_fn fn) { g_bridge.recv_fn = fn; }
void bridge_set_sent_fn(bridge_sent_fn fn) { g_bridge.sent_fn = fn; }
void bridge_set_udp_recv_fn(bridge_udp_recv_fn fn) { g_bridge.udp_recv_fn = fn; }

void bridge_reset_timeouts(void) { sys_timeouts_forget(); }

static void bridge_teardown(int suppress) {
  g_bridge.suppress_err = suppress;

  /* each abort sends RST and raises err unless suppressed */
  while (tcp_active_pcbs != NULL) {
    tcp_abort(tcp_active_pcbs);
  }
  while (tcp_tw_pcbs != NULL) {
    struct tcp_pcb *pcb = tcp_tw_pcbs;
    tcp_pcb_remove(&tcp_tw_pcbs, pcb);
    tcp_free(pcb);
  }

  if (g_bridge.tcp_listen4 != NULL) {
    tcp_close(g_bridge.tcp_listen4);
    g_bridge.tcp_listen4 = NULL;
  }
  if (g_bridge.tcp_listen6 != NULL) {
    tcp_close(g_bridge.tcp_listen6);
    g_bridge.tcp_listen6 = NULL;
  }
  if (g_bridge.udp4 != NULL) {
    udp_remove(g_bridge.udp4);
    g_bridge.udp4 = NULL;
  }
  if (g_bridge.udp6 != NULL) {
    udp_remove(g_bridge.udp6);
    g_bridge.udp6 = NULL;
  }

  if (netif_default != NULL) {
    struct netif *netif = netif_default;
    netif_set_down(netif);
    netif_remove(netif);
  }

  g_bridge.last_udp.valid = 0;
  g_bridge.suppress_err = 0;
  g_bridge.up = 0;
}

/* A catch-all listener: bound to any address and port 0, then port 0 again
 * (binding picked an ephemeral one), which is what the catch-all input finds. */
static struct tcp_pcb *make_listener(u8_t type, const char *new_failed, const char *listen_failed) {
  struct tcp_pcb *pcb = tcp_new_ip_type(type);
  struct tcp_pcb *listener;
  if (pcb == NULL) {
    bridge_log(PRIO_ERROR, BRIDGE_TAG, "%s", new_failed);
    return NULL;
  }
  if (tcp_bind(pcb, type == IPADDR_TYPE_V6 ? IP6_ADDR_ANY : IP4_ADDR_ANY, 0) != ERR_OK) {
    bridge_log(PRIO_ERROR, BRIDGE_TAG, "%s", listen_failed);
    tcp_abort(pcb);
    return NULL;
  }
  listener = tcp_listen_with_backlog(pcb, LISTEN_BACKLOG);
  if (listener == NULL) {
    bridge_log(PRIO_ERROR, BRIDGE_TAG, "%s", listen_failed);
    tcp_abort(pcb);
    return NULL;
  }
  listener->local_port = 0;
  tcp_arg(listener, NULL);
  tcp_accept(listener, tcp_accept_cb);
  return listener;
}

static struct udp_pcb *make_udp(u8_t type, const char *new_failed) {
  struct udp_pcb *pcb = udp_new_ip_type(type);
  if (pcb == NULL) {
    bridge_log(PRIO_ERROR, BRIDGE_TAG, "%s", new_failed);
    return NULL;
  }
  if (udp_bind(pcb, type == IPADDR_TYPE_V6 ? IP6_ADDR_ANY : IP4_ADDR_ANY, 0) != ERR_OK) {
    bridge_log(PRIO_ERROR, BRIDGE_TAG, "%s", new_failed);
    udp_remove(pcb);
    return NULL;
  }
  pcb->local_port = 0;
  udp_recv(pcb, udp_recv_cb, NULL);
  return pcb;
}

void bridge_init(void) {
  if (g_bridge.up || netif_default != NULL) {
    bridge_log(PRIO_ERROR, BRIDGE_TAG,
               "[Bridge] init: previous stack still up \xE2\x80\x94 tearing it down first");
    bridge_teardown(1);
  }
  /* lwip_init re-initialises the pools that hold pending timeouts: entries
   * still listed would be handed out twice and corrupt the list. */
  sys_timeouts_forget();
  lwip_init();

  memset(&g_bridge.netif, 0, sizeof g_bridge.netif);
  netif_add(&g_bridge.netif, IP4_ADDR_ANY4, IP4_ADDR_ANY4, IP4_ADDR_ANY4, NULL, tun_netif_init,
            ip_input);
  netif_set_default(&g_bridge.netif);
  netif_set_up(&g_bridge.netif);
  /* "::" valid in slot 0 switches on the catch-all IPv6 input */
  netif_ip6_addr_set(&g_bridge.netif, 0, IP6_ADDR_ANY6);
  netif_ip6_addr_set_state(&g_bridge.netif, 0, IP6_ADDR_VALID);

  g_bridge.tcp_listen4 = make_listener(IPADDR_TYPE_V4, "[Bridge] TCP v4 tcp_new() failed!",
                                       "[Bridge] TCP v4 tcp_listen() failed!");
  g_bridge.tcp_listen6 = make_listener(IPADDR_TYPE_V6, "[Bridge] TCP v6 tcp_new_ip_type() failed!",
                                       "[Bridge] TCP v6 tcp_listen() failed!");
  g_bridge.udp4 = make_udp(IPADDR_TYPE_V4, "[Bridge] UDP v4 udp_new() failed!");
  g_bridge.udp6 = make_udp(IPADDR_TYPE_V6, "[Bridge] UDP v6 udp_new_ip_type() failed!");

  g_bridge.up = 1;
}

/* Notes the destination of a UDP packet: lwIP gives UDP receive functions only
 * the source. Extension headers of IPv6 are not followed. */
static void record_udp_destination(const uint8_t *packet, int32_t len) {
  int version = packet[0] >> 4;
  g_bridge.last_udp.valid = 0;
  if (version == 4 && len >= 20) {
    int header_len = (packet[0] & 0x0f) * 4;
    if (packet[9] == 17 && header_len + 7 < len) {
      g_bridge.last_udp.valid = 1;
      g_bridge.last_udp.type = 0;
      memset(g_bridge.last_udp.addr, 0, sizeof g_bridge.last_udp.addr);
      memcpy(g_bridge.last_udp.addr, packet + 16, 4);
      g_bridge.last_udp.port = (uint16_t)((packet[header_len + 2] << 8) | packet[header_len + 3]);
    }
  } else if (version == 6 && len >= 40) {
    if (packet[6] == 17 && len >= 48) {
      g_bridge.last_udp.valid = 1;
      g_bridge.last_udp.type = 6;
      memcpy(g_bridge.last_udp.addr, packet + 24, 16);
      g_bridge.last_udp.port = (uint16_t)((packet[42] << 8) | packet[43]);
    }
  }
}

/* The pool ran dry: the connection that holds the most pool buffers in its out-of-order
 * queue gives them back (its peer resends them), so one connection cannot starve the
 * others' input. lwIP itself would free one queue only on the next timer run, and not
 * the largest. Returns whether anything was freed. */
static int reclaim_out_of_order(void) {
#if TCP_QUEUE_OOSEQ
  struct tcp_pcb *pcb;
  struct tcp_pcb *largest = NULL;
  u16_t most = 0;
  for (pcb = tcp_active_pcbs; pcb != NULL; pcb = pcb->next) {
    struct tcp_seg *seg;
    u16_t held = 0;
    for (seg = pcb->ooseq; seg != NULL; seg = seg->next) {
      held = (u16_t)(held + pbuf_clen(seg->p));
    }
    if (held > most) {
      most = held;
      largest = pcb;
    }
  }
  if (largest != NULL) {
    tcp_free_ooseq(largest);
    return 1;
  }
#endif /* TCP_QUEUE_OOSEQ */
  return 0;
}

int bridge_input(const uint8_t *packet, int32_t len) {
  int version;
  u16_t size;
  struct pbuf *p;
  err_t err;

  if (packet == NULL || len <= 0 || !g_bridge.up) {
    return BRIDGE_INPUT_REFUSED;
  }
  version = packet[0] >> 4;
  if (!((version == 4 && len >= 20) || (version == 6 && len >= 40))) {
    return BRIDGE_INPUT_REFUSED;
  }
  record_udp_destination(packet, len);

  size = (u16_t)len;
  p = pbuf_alloc(PBUF_RAW, size, PBUF_POOL);
  if (p == NULL && reclaim_out_of_order()) {
    p = pbuf_alloc(PBUF_RAW, size, PBUF_POOL);
  }
  if (p == NULL) {
    bridge_log(PRIO_ERROR, BRIDGE_TAG, "[Bridge] input: pbuf_alloc failed for %d bytes", (int)len);
    g_bridge.last_udp.valid = 0;
    return BRIDGE_INPUT_NO_PBUF;
  }
  pbuf_take(p, packet, size);
  err = g_bridge.netif.input(p, &g_bridge.netif);
  if (err != ERR_OK) {
    bridge_log(PRIO_ERROR, BRIDGE_TAG, "[Bridge] input: ip_input err=%d", (int)err);
    pbuf_free(p);
  }
  g_bridge.last_udp.valid = 0;
  return err == ERR_OK ? BRIDGE_INPUT_TAKEN : BRIDGE_INPUT_REFUSED;
}

void bridge_check_timeouts(void) {
  if (g_bridge.up) {
    sys_check_timeouts();
  }
}

void bridge_shutdown(void) {
  if (g_bridge.up) {
    bridge_teardown(0);
  }
}

int bridge_tcp_write(struct tcp_pcb *pcb, const uint8_t *data, uint32_t len) {
  u16_t size = (u16_t)len;
  err_t err;
  if (pcb == NULL) {
    return ERR_ARG;
  }
  err = tcp_write(pcb, data, size, TCP_WRITE_FLAG_COPY);
  if (err != ERR_OK) {
    bridge_log(PRIO_ERROR, BRIDGE_TAG, "[Bridge] tcp_write: err=%d len=%u sndbuf=%u", (int)err,
               (unsigned)size, (unsigned)pcb->snd_buf);
  }
  return err;
}

int bridge_tcp_output(struct tcp_pcb *pcb) { return tcp_output(pcb); }

void bridge_tcp_recved(struct tcp_pcb *pcb, uint32_t len) { tcp_recved(pcb, (u16_t)len); }

/* The whole free space: tcp_sndbuf() caps it at 65,535 for lwIP's 16-bit API. */
uint32_t bridge_tcp_sndbuf(struct tcp_pcb *pcb) { return pcb != NULL ? (uint32_t)pcb->snd_buf : 0; }

static void detach(struct tcp_pcb *pcb) {
  tcp_arg(pcb, NULL);
  tcp_recv(pcb, NULL);
  tcp_sent(pcb, NULL);
  tcp_err(pcb, NULL);
}

void bridge_tcp_abort(struct tcp_pcb *pcb) {
  if (pcb == NULL) {
    return;
  }
  detach(pcb);
  if (pcb == g_bridge.current_pcb) {
    g_bridge.aborted = 1;
  }
  tcp_abort(pcb);
}

void bridge_tcp_close(struct tcp_pcb *pcb) {
  err_t err;
  if (pcb == NULL) {
    return;
  }
  detach(pcb);
  err = tcp_close(pcb);
  if (err != ERR_OK) {
    bridge_log(PRIO_ERROR, BRIDGE_TAG, "[Bridge] tcp_close failed (err=%d), falling back to abort",
               (int)err);
    if (pcb == g_bridge.current_pcb) {
      g_bridge.aborted = 1;
    }
    tcp_abort(pcb);
  }
}

void bridge_udp_sendto(const uint8_t *from_addr, uint16_t from_port, const uint8_t *to_addr,
                       uint16_t to_port, int is_ipv6, const uint8_t *data, int32_t len) {
  ip_addr_t from;
  ip_addr_t to;
  struct udp_pcb *pcb;
  struct pbuf *p;
  err_t err;
  u16_t size;

  if (data == NULL || len <= 0 || !g_bridge.up) {
    return;
  }
  make_address(&from, from_addr, is_ipv6);
  make_address(&to, to_addr, is_ipv6);

  pcb = udp_new_ip_type(is_ipv6 ? IPADDR_TYPE_V6 : IPADDR_TYPE_V4);
  if (pcb == NULL) {
    bridge_log(PRIO_ERROR, BRIDGE_TAG, "[Bridge] udp_sendto: udp_new_ip_type failed");
    return;
  }
  err = udp_bind(pcb, &from, from_port);
  if (err != ERR_OK) {
    bridge_log(PRIO_ERROR, BRIDGE_TAG, "[Bridge] udp_sendto: udp_bind failed err=%d", (int)err);
    udp_remove(pcb);
    return;
  }
  size = (u16_t)len;
  p = pbuf_alloc(PBUF_TRANSPORT, size, PBUF_RAM);
  if (p == NULL) {
    bridge_log(PRIO_ERROR, BRIDGE_TAG, "[Bridge] udp_sendto: pbuf_alloc failed for %d bytes",
               (int)len);
    udp_remove(pcb);
    return;
  }
  pbuf_take(p, data, size);
  err = udp_sendto_if_src(pcb, p, &to, to_port, &g_bridge.netif, &from);
  if (err != ERR_OK) {
    bridge_log(PRIO_ERROR, BRIDGE_TAG, "[Bridge] udp_sendto: failed err=%d is_ipv6=%d", (int)err,
               is_ipv6);
  }
  pbuf_free(p);
  udp_remove(pcb);
}
