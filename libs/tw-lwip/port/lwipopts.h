/* lwIP build options of the packet engine. Only options that differ from
 * lwIP 2.2's defaults, and defaults the bridge relies on, are listed; every
 * other option keeps lwIP's default. lwIP's own sanity checks stay on. */
#ifndef TW_LWIPOPTS_H
#define TW_LWIPOPTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
/* Supplied by the engine side (src/port.cpp). */
uint32_t lwip_rand(void);
#ifdef __cplusplus
}
#endif

/* No OS layer: the stack thread drives the timers through bridge_check_timeouts. */
#define NO_SYS                          1
/* NO_SYS leaves no thread for the sequential and socket APIs. */
#define LWIP_NETCONN                    0
#define LWIP_SOCKET                     0
/* One thread, no interrupts: nothing to protect lwIP's pools from. */
#define SYS_LIGHTWEIGHT_PROT            0

#define LWIP_SINGLE_NETIF               1

#define LWIP_IPV4                       1
#define LWIP_IPV6                       1
#define LWIP_TCP                        1
#define LWIP_UDP                        1

/* No Ethernet layer; IPv4 ICMP is neither answered nor sent. */
#define LWIP_ICMP                       0
#define LWIP_IGMP                       0
#define LWIP_RAW                        0
#define LWIP_ARP                        0

#define LWIP_ICMP6                      1
#define LWIP_ND6_NUM_NEIGHBORS          10

#define IP_REASSEMBLY                   0
#define LWIP_IPV6_REASS                 0
#define LWIP_IPV6_MLD                   0

/* The TUN device hands us packets the OS built; their checksums are not verified. */
#define CHECKSUM_CHECK_IP               0
#define CHECKSUM_CHECK_TCP              0
#define CHECKSUM_CHECK_UDP              0

/* lwIP's default of 1 leaves pool elements and heap blocks misaligned for the
 * pointers they hold on a 64-bit machine (undefined behaviour). */
#define MEM_ALIGNMENT                   8
/* Above what the segment pool can hold (16,384 full segments, about 24 MB), so
 * that queued data never leaves the heap without room for acknowledgements. */
#define MEM_SIZE                        33554432
#define MEMP_NUM_UDP_PCB                4
#define MEMP_NUM_TCP_PCB                512
#define MEMP_NUM_TCP_PCB_LISTEN         2
/* Full send buffers (128 segments) for 128 connections at once: fewer made
 * tcp_write refuse 100 concurrent downloads. */
#define MEMP_NUM_TCP_SEG                16384
/* The TCP timer and the ND6 timer. */
#define MEMP_NUM_SYS_TIMEOUT            2
#define MEMP_NUM_ND6_QUEUE              20
#define MEMP_NUM_PBUF                   64
#define PBUF_POOL_SIZE                  512
#define PBUF_POOL_BUFSIZE               1500

#define TCP_MSS                         1360
/* 128 segments of TCP_MSS each. */
#define TCP_WND                         174080
#define TCP_SND_BUF                     174080
#define TCP_SND_QUEUELEN                512
/* Only the socket API reads it; lwIP's default (half the send buffer) would fail
 * its own u16_t sanity check with a send buffer this large. */
#define TCP_SNDLOWAT                    (0xFFFF - (4 * TCP_MSS) - 1)
#define LWIP_WND_SCALE                  1
#define TCP_RCV_SCALE                   7
#define TCP_WND_UPDATE_THRESHOLD        5440
#define LWIP_TCP_SACK_OUT               1
#define LWIP_TCP_TIMESTAMPS             0
#define TCP_LISTEN_BACKLOG              0
#define TCP_TTL                         255
#define TCP_KEEPIDLE_DEFAULT            7200000UL
#define TCP_TMR_INTERVAL                250

#define LWIP_RANDOMIZE_INITIAL_LOCAL_PORTS 1
#define LWIP_RAND()                     lwip_rand()

#endif /* TW_LWIPOPTS_H */
