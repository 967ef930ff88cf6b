// The TUN reader and writer, the output function lwIP's packets leave through, and the
// reset that refuses IPv6 connections.
#include <cerrno>
#include <cstring>

#include "stack_context.h"
#include "tw/log.h"

namespace tw_engine::stack {

namespace {

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, static_cast<std::uint16_t>(v >> 16));
  put16(p + 2, static_cast<std::uint16_t>(v));
}

// True for errors that only mean no packet is ready or the call was interrupted; the reader
// carries on after these and ends on others.
bool retryable(const tw::Error& e) {
  const int code = e.os_code();
  return code == EAGAIN || code == EWOULDBLOCK || code == EINTR;
}

// A batch is handed over at the latest when it holds this many packets.
constexpr std::size_t kOutputBatch = 64;
constexpr std::size_t kInputBatch = 64;

}  // namespace

// Builds the RST that refuses an IPv6 connection attempt, or returns nullopt for any other packet.
// The TCP header must follow the fixed 40-byte header directly, so a SYN behind extension headers
// gets no answer.
std::optional<Bytes> reset_ipv6_syn(std::span<const std::uint8_t> pkt) {
  const std::size_t n = pkt.size();
  if (n < 40 || (pkt[0] >> 4) != 6 || pkt[6] != 6) return std::nullopt;
  const std::size_t p = be16(&pkt[4]);
  // The flags are in byte 13 of the TCP header, so at least 14 bytes must be there, and the stated
  // length must lie within the packet.
  if (p < 14 || 40 + p > n) return std::nullopt;
  const std::uint8_t* tcp = &pkt[40];
  const std::uint8_t flags = tcp[13];
  constexpr std::uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kAck = 0x10;
  if (!(flags & kSyn) || (flags & (kRst | kAck))) return std::nullopt;
  const std::size_t d = std::size_t(tcp[12] >> 4) * 4;
  if (d > p) return std::nullopt;
  // A SYN takes one sequence number, as does a FIN, and so does each payload byte. Sequence 1000
  // without payload is acknowledged with 1001, with 12 bytes of payload with 1013. Unsigned
  // wraparound is what TCP expects here.
  std::uint32_t ack = be32(&tcp[4]) + static_cast<std::uint32_t>(p - d) + 1;
  if (flags & kFin) ack += 1;

  // The zero fill also supplies the sequence number, the window and a checksum field of zero,
  // which the sum below relies on.
  Bytes r(60, 0);
  r[0] = 0x60;
  put16(&r[4], 20);
  r[6] = 6;
  r[7] = 64;
  std::memcpy(&r[8], &pkt[24], 16);   // source: the SYN's destination
  std::memcpy(&r[24], &pkt[8], 16);   // destination: the SYN's source
  std::memcpy(&r[40], &tcp[2], 2);
  std::memcpy(&r[42], &tcp[0], 2);
  put32(&r[48], ack);
  // A header of five 32-bit words, so 20 bytes without options.
  r[52] = 0x50;
  r[53] = kRst | kAck;
  // Checksum over the pseudo-header (addresses, length 20, next header 6) and the header.
  std::uint32_t sum = 0;
  // At most 26 words and a small constant are added up, so 32 bits can't overflow.
  for (std::size_t i = 8; i < 40; i += 2) sum += be16(&r[i]);
  sum += 20 + 6;
  for (std::size_t i = 40; i < 60; i += 2) sum += be16(&r[i]);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  // Folding has to repeat, since a fold can carry again: 0x2ffff becomes 0x10001 and then 0x0002.
  // The complement of the result is stored.
  put16(&r[56], static_cast<std::uint16_t>(~sum));
  return r;
}

// Reads packets until the device fails or the stack's command queue is gone. Each round waits for
// one packet, then drains what is ready without waiting.
asio::awaitable<void> tun_reader_task(std::shared_ptr<platform::TunDevice> device, CommandSender commands,
                                      Depth input_depth, std::shared_ptr<EngineStats> stats,
                                      std::size_t input_limit) {
  Bytes buffer(65535, 0);
  DropCounter dropped;
  std::vector<StackCommand> batch;
  batch.reserve(kInputBatch);
  // The packet in the buffer's first n bytes goes into the batch or is dropped; for an
  // IPv6 SYN it gives the reset that answers it.
  auto take = [&](std::size_t n) -> std::optional<Bytes> {
    stats->tun_bytes_read.fetch_add(n);
    const std::span<const std::uint8_t> packet(buffer.data(), n);
    // IPv6 packets never reach the stack: a SYN is answered with a reset, the rest are dropped,
    // and none count towards the input limit.
    if ((buffer[0] >> 4) == 6) return reset_ipv6_syn(packet);
    // With a limit of 100 a packet is still accepted at depth 99 and dropped at 100. Packets in
    // the unsent batch already count.
    if (input_depth->load() > static_cast<std::int64_t>(input_limit) - 1) {
      stats->dropped.input_queue.fetch_add(1, std::memory_order_relaxed);
      if (dropped.record()) {
        TW_WARN(kLogTarget, "lwip input queue full, dropped {} packet(s)", dropped.count());
      }
      return std::nullopt;
    }
    input_depth->fetch_add(1);
    batch.emplace_back(stack_command::Packet{Bytes(packet.begin(), packet.end())});
    return std::nullopt;
  };
  while (true) {
    auto received = co_await device->receive(buffer);
    if (!received) {
      if (retryable(received.error())) continue;
      stats->dropped.tun_read.fetch_add(1, std::memory_order_relaxed);
      TW_WARN(kLogTarget, "tun read error: {}", received.error().report());
      co_return;
    }
    // The first packet woke us; whatever else is waiting goes to the stack thread with it,
    // as one hand-over.
    std::optional<std::size_t> next = *received;
    bool failed = false;
    while (next) {
      std::optional<Bytes> reset;
      // An empty read is skipped, because the buffer's first byte would still be that of an
      // earlier packet.
      if (*next != 0) reset = take(*next);
      if (reset) {
        auto sending = device->send(*reset);
        tw::Status sent = co_await std::move(sending);
        if (!sent) {
          stats->dropped.tun_write.fetch_add(1, std::memory_order_relaxed);
          TW_WARN(kLogTarget, "tun write error: {}", sent.error().report());
        }
      }
      next.reset();
      // Packets still waiting stay in the device for the next round, so a steady stream can't
      // delay the hand-over.
      if (batch.size() >= kInputBatch) break;
      auto more = device->try_receive(buffer);
      if (more) {
        next = *more;
      } else if (!retryable(more.error())) {
        stats->dropped.tun_read.fetch_add(1, std::memory_order_relaxed);
        TW_WARN(kLogTarget, "tun read error: {}", more.error().report());
        // The task ends only after the packets gathered before the error have been handed over.
        failed = true;
      }
    }
    if (!batch.empty() && !commands.send_batch(batch)) co_return;
    batch.clear();
    if (failed) co_return;
  }
}

// Runs until the output queue closes. A failed send costs only its own packet, and the depth is
// lowered whether or not the send succeeds.
asio::awaitable<void> tun_writer_task(std::shared_ptr<platform::TunDevice> device, OutputQueueReceiver output,
                                      Depth output_depth, std::shared_ptr<EngineStats> stats) {
  while (true) {
    tw::Result<PacketBatch> batch = co_await output.recv();
    if (!batch) co_return;
    for (Bytes& packet : *batch) {
      output_depth->fetch_sub(1);
      auto sending = device->send(packet);
      tw::Status sent = co_await std::move(sending);
      if (!sent) {
        stats->dropped.tun_write.fetch_add(1, std::memory_order_relaxed);
        TW_WARN(kLogTarget, "tun write error: {}", sent.error().report());
      }
    }
  }
}

// Copies the packet into the current thread's batch. Fewer than kOutputBatch packets stay there
// until flush_output is called, so whoever drives lwIP must call it before going idle.
void on_netif_output(const std::uint8_t* packet, std::int32_t len) {
  OutputContext* out = t_output;
  if (out == nullptr || packet == nullptr || len <= 0) return;
  if (out->depth->load() > static_cast<std::int64_t>(out->limit) - 1) {
    out->stats->dropped.output_queue.fetch_add(1, std::memory_order_relaxed);
    if (out->dropped.record()) {
      TW_WARN(kLogTarget, "tun output queue full, dropped {} packet(s)", out->dropped.count());
    }
    return;
  }
  out->stats->tun_bytes_queued.fetch_add(static_cast<std::uint64_t>(len));
  out->depth->fetch_add(1);
  out->batch.emplace_back(packet, packet + len);
  if (out->batch.size() >= kOutputBatch) flush_output();
}

void flush_output() {
  OutputContext* out = t_output;
  if (out == nullptr || out->batch.empty()) return;
  // Counted before the batch is moved away. If the queue is closed, no writer will lower the depth
  // for these packets, so it is taken back here.
  const auto n = static_cast<std::int64_t>(out->batch.size());
  PacketBatch batch;
  batch.reserve(kOutputBatch);
  std::swap(batch, out->batch);
  if (!out->queue.send(std::move(batch))) out->depth->fetch_sub(n);
}

}  // namespace tw_engine::stack
