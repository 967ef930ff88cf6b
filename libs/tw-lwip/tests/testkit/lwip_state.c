/* The C side of lwip_state.h: it needs lwIP's own structures. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "lwip/ip_addr.h"
#include "lwip/mem.h"
#include "lwip/memp.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/stats.h"
#include "lwip/tcp.h"
#include "lwip/udp.h"

struct tw_testkit_census {
  int netifs, tcp_listeners, tcp_active, tcp_time_wait, udp_pcbs;
};

struct tw_testkit_pcb {
  struct tcp_pcb *pcb;
  uint8_t local[16], remote[16];
  uint16_t local_port, remote_port;
  int is_ipv6;
  int state;
};

void tw_testkit_take_census(struct tw_testkit_census *out) {
  struct tcp_pcb *pcb;
  struct tcp_pcb_listen *lpcb;
  struct udp_pcb *upcb;
  memset(out, 0, sizeof *out);
  out->netifs = netif_default != NULL ? 1 : 0;
  for (lpcb = tcp_listen_pcbs.listen_pcbs; lpcb != NULL; lpcb = lpcb->next) out->tcp_listeners++;
  for (pcb = tcp_active_pcbs; pcb != NULL; pcb = pcb->next) out->tcp_active++;
  for (pcb = tcp_tw_pcbs; pcb != NULL; pcb = pcb->next) out->tcp_time_wait++;
  for (upcb = udp_pcbs; upcb != NULL; upcb = upcb->next) out->udp_pcbs++;
}

static void copy_address(uint8_t *out, const ip_addr_t *addr) {
  if (IP_IS_V6(addr)) {
    memcpy(out, ip_2_ip6(addr)->addr, 16);
  } else {
    memcpy(out, &ip_2_ip4(addr)->addr, 4);
  }
}

int tw_testkit_active_pcbs(struct tw_testkit_pcb *out, int max) {
  int n = 0;
  struct tcp_pcb *pcb;
  for (pcb = tcp_active_pcbs; pcb != NULL && n < max; pcb = pcb->next, n++) {
    memset(&out[n], 0, sizeof out[n]);
    out[n].pcb = pcb;
    copy_address(out[n].local, &pcb->local_ip);
    copy_address(out[n].remote, &pcb->remote_ip);
    out[n].local_port = pcb->local_port;
    out[n].remote_port = pcb->remote_port;
    out[n].is_ipv6 = IP_IS_V6(&pcb->local_ip) ? 1 : 0;
    out[n].state = pcb->state;
  }
  return n;
}

static const char *const pool_names[] = {
#define LWIP_MEMPOOL(name, num, size, desc) #name,
#include "lwip/priv/memp_std.h"
};

/* Writes the names of pools in use (timeouts aside) separated by blanks, then "heap"
 * when the heap is in use. */
void tw_testkit_memory_in_use(char *out, size_t size) {
  int i;
  size_t used = 0;
  out[0] = '\0';
  for (i = 0; i < MEMP_MAX; i++) {
    if (i == MEMP_SYS_TIMEOUT || lwip_stats.memp[i] == NULL || lwip_stats.memp[i]->used == 0) {
      continue;
    }
    used += (size_t)snprintf(out + used, used < size ? size - used : 0, "%s ", pool_names[i]);
  }
  if (lwip_stats.mem.used != 0 && used < size) {
    snprintf(out + used, size - used, "heap ");
  }
}

void tw_testkit_set_ipv4(const uint8_t *addr, const uint8_t *mask) {
  ip4_addr_t a, m;
  memcpy(&a.addr, addr, 4);
  memcpy(&m.addr, mask, 4);
  netif_set_addr(netif_default, &a, &m, IP4_ADDR_ANY4);
}

void tw_testkit_set_ipv6(const uint8_t *addr) {
  ip6_addr_t a;
  memset(&a, 0, sizeof a);
  memcpy(a.addr, addr, 16);
  netif_ip6_addr_set(netif_default, 0, &a);
  netif_ip6_addr_set_state(netif_default, 0, IP6_ADDR_VALID);
}

/* Every free buffer of the pbuf pool in one chain (NULL when none is free). */
void *tw_testkit_drain_pool(void) {
  struct pbuf *all = NULL;
  struct pbuf *p;
  while ((p = pbuf_alloc(PBUF_RAW, 1, PBUF_POOL)) != NULL) {
    if (all == NULL) {
      all = p;
    } else {
      pbuf_cat(all, p);
    }
  }
  return all;
}

void tw_testkit_release_pool(void *held) {
  if (held != NULL) pbuf_free((struct pbuf *)held);
}

/* Every block the lwIP heap can still give, linked through their first bytes. */
void *tw_testkit_drain_heap(void) {
  void *all = NULL;
  mem_size_t size = 1 << 20;
  while (size >= sizeof(void *)) {
    void *block = mem_malloc(size);
    if (block == NULL) {
      size /= 2;
      continue;
    }
    *(void **)block = all;
    all = block;
  }
  return all;
}

void tw_testkit_release_heap(void *held) {
  while (held != NULL) {
    void *next = *(void **)held;
    mem_free(held);
    held = next;
  }
}
