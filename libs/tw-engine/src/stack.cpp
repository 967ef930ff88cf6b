// The stack thread: its run loop with the 250 ms tick and the 1 s sweep, the commands,
// and the start and stop of the whole packet engine.
#include "tw_engine/stack.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <thread>
#include <vector>

#include <asio/ip/udp.hpp>

#include "os_calls.h"
#include "stack_context.h"
#include "tw/log.h"
#include "tw_lwip/sys.h"

namespace tw_engine {

namespace stack {

thread_local StackContext* t_stack = nullptr;
thread_local OutputContext* t_output = nullptr;

namespace {

std::atomic<bool> g_running{false};

struct ThreadArgs {
  std::shared_ptr<Engine> engine;
  std::unique_ptr<CommandReceiver> commands;
  CommandSender sender;
  Depth input_depth;
  OutputQueueSender output;
  Depth output_depth;
  std::shared_ptr<EngineStats> stats;
  std::shared_ptr<LoopCounters> loop;
  std::promise<void> ready;
  tw::async::RuntimeHandle runtime;
  StackOptions options;
};

void reroute_all(StackContext& ctx) {
  auto router = ctx.engine->router();
  std::vector<std::uint64_t> ids;
  ids.reserve(ctx.flows.size());
  for (const auto& [id, entry] : ctx.flows) ids.push_back(id);
  std::size_t tcp = 0;
  for (auto id : ids) {
    if (tcp_flow::reroute(ctx, id, *router)) ++tcp;
  }
  std::size_t udp = 0;
  if (ctx.udp) {
    const std::size_t before = ctx.udp->size();
    ctx.udp->reroute_flows(*router);
    udp = before - ctx.udp->size();
  }
  if (tcp + udp != 0) {
    TW_INFO(kLogTarget, "rerouted {} tcp + {} udp flow(s) after routing change", tcp, udp);
  }
  ctx.publish_counts();
}

// Handles one command; false for Stop.
bool handle_command(StackCommand command, LoopCounters& loop) {
  if (auto* packet = std::get_if<stack_command::Packet>(&command)) {
    if (t_stack) t_stack->input_depth->fetch_sub(1);
    loop.packets_input.fetch_add(1);
    const int taken = tw_lwip_sys::input(packet->bytes);
    if (taken != BRIDGE_INPUT_TAKEN && t_stack) {
      auto& dropped = t_stack->stats->dropped;
      (taken == BRIDGE_INPUT_NO_PBUF ? dropped.pbuf_pool : dropped.lwip_input).fetch_add(1, std::memory_order_relaxed);
    }
    Borrow ctx;
    if (ctx) flush_marked_flows(*ctx);
    return true;
  }
  if (auto* flow = std::get_if<stack_command::Flow>(&command)) {
    Borrow ctx;
    if (!ctx) return true;
    tcp_flow::handle_flow_command(*ctx, flow->id, std::move(flow->command));
    ctx->publish_counts();
    return true;
  }
  if (auto* udp = std::get_if<stack_command::UdpSend>(&command)) {
    if (udp->payload.size() > 65'507) return true;
    const auto from = udp->from.address.to_bytes();
    const auto to = udp->to.address.to_bytes();
    tw_lwip_sys::udp_sendto_v4(from, udp->from.port, to, udp->to.port, udp->payload);
    return true;
  }
  if (std::holds_alternative<stack_command::Reroute>(command)) {
    Borrow ctx;
    if (ctx) reroute_all(*ctx);
    return true;
  }
  return false;  // Stop
}

constexpr std::size_t kCommandsPerWake = 256;

void run_loop(ThreadArgs& args) {
  OutputContext output{std::move(args.output), args.output_depth, args.stats, args.options.output_queue_limit, {}, {}};
  StackContext ctx;
  ctx.commands = args.sender;
  ctx.input_depth = args.input_depth;
  ctx.engine = args.engine;
  ctx.stats = args.stats;
  ctx.runtime = args.runtime;
  ctx.flow_options = args.options.flow;
  if (args.options.make_udp_flows) ctx.udp = args.options.make_udp_flows();
  args.sender = CommandSender{};
  t_output = &output;
  t_stack = &ctx;

  install_bridge();
  args.ready.set_value();

  auto& receiver = *args.commands;
  auto& loop = *args.loop;
  const auto tick = args.options.tick;
  const auto sweep = args.options.sweep;
  auto next_tick = std::chrono::steady_clock::now() + tick;
  auto next_sweep = std::chrono::steady_clock::now() + sweep;
  std::deque<StackCommand> drained;
  bool running = true;
  while (running) {
    // Everything queued is handled before the thread may sleep, also what comes in while
    // it works; the flows and the writer get what came of it once, as it runs out of work,
    // not once per command or per batch of the reader.
    const auto waited = receiver.recv_all_until(next_tick, drained);
    if (waited == CommandReceiver::Wait::Closed) break;
    if (waited == CommandReceiver::Wait::Got) {
      std::size_t handled = 0;
      do {
        for (auto& command : drained) {
          running = handle_command(std::move(command), loop);
          if (!running) break;
          if (++handled % kCommandsPerWake == 0) end_of_wake(ctx);  // a long queue: no flow waits for all of it
        }
        drained.clear();
      } while (running && receiver.take_all(drained));
      end_of_wake(ctx);
      if (!running) break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_tick) {
      bridge_check_timeouts();
      flush_marked_flows(ctx);
      auto pending = std::move(ctx.pending_writes);
      ctx.pending_writes.clear();
      for (auto id : pending) tcp_flow::lwip_write(ctx, id);
      end_of_wake(ctx);
      loop.ticks.fetch_add(1);
      next_tick = now + tick;
    }
    if (now >= next_sweep) {
      if (ctx.udp) ctx.udp->sweep_idle();
      tcp_flow::sweep_closing(ctx);
      tw_lwip_sys::flush_held_logs(std::chrono::steady_clock::now());
      end_of_wake(ctx);
      ctx.publish_counts();
      trim_after_burst(ctx);
      loop.sweeps.fetch_add(1);
      next_sweep = now + sweep;
    }
  }

  std::vector<std::uint64_t> ids;
  for (const auto& [id, entry] : ctx.flows) ids.push_back(id);
  for (auto id : ids) tcp_flow::abort(ctx, id);
  if (ctx.udp) ctx.udp->clear();
  ctx.publish_counts();
  bridge_shutdown();
  flush_output();
  t_stack = nullptr;
  t_output = nullptr;
}

void lwip_thread_main(std::unique_ptr<ThreadArgs> args) {
  pthread_setname_np(pthread_self(), "lwip");
  run_loop(*args);
  args.reset();  // the contexts and channels go before the flag clears
  g_running.store(false);
}

}  // namespace

void flush_marked_flows(StackContext& ctx) {
  auto marked = std::move(ctx.marked);
  ctx.marked.clear();
  for (auto id : marked) tcp_flow::visit_marked(ctx, id);
  // lwIP freed memory: the writes it refused for want of it go again now rather than on
  // the next tick.
  if (ctx.memory_freed && !ctx.pending_writes.empty()) {
    auto pending = std::move(ctx.pending_writes);
    ctx.pending_writes.clear();
    for (auto id : pending) tcp_flow::lwip_write(ctx, id);
  }
  ctx.memory_freed = false;
  ctx.publish_counts();
}

// glibc keeps the memory freed by the flows in its arenas (one per worker thread) and
// returns only the top of each heap; malloc_trim hands every free page back (the
// privileged process runs without glibc's per-thread caches, whose blocks would keep
// pages of every arena in use: platform/allocator_tuning.h). It runs when
// the last flow of a burst has gone, and once more at the next sweep for what the flow
// tasks freed after that; from the once-a-second sweep also while a burst drains.
constexpr std::size_t kBurst = 32;

std::size_t flow_count(const StackContext& ctx) { return ctx.flows.size() + (ctx.udp ? ctx.udp->size() : 0); }

void trim_heap(StackContext& ctx, bool settle) {
  os::release_free_memory();
  ctx.flows_peak = flow_count(ctx);
  ctx.trim_settle = settle;
}

void trim_after_burst(StackContext& ctx) {
  const std::size_t now = flow_count(ctx);
  ctx.flows_peak = std::max(ctx.flows_peak, now);
  if (ctx.flows_peak >= now + kBurst) {
    trim_heap(ctx, true);
  } else if (ctx.trim_settle) {
    trim_heap(ctx, false);
  }
}

void end_of_wake(StackContext& ctx) {
  tcp_flow::deliver_inbound(ctx);
  flush_output();
  const std::size_t now = flow_count(ctx);
  ctx.flows_peak = std::max(ctx.flows_peak, now);
  if (now == 0 && ctx.flows_peak >= kBurst) trim_heap(ctx, true);
}

}  // namespace stack

struct TunStack::Parts {
  CommandSender commands;
  stack::Depth input_depth;
  std::vector<tw::async::TaskHandle<void>> tasks;
  std::shared_ptr<Engine> engine;
  std::shared_ptr<EngineStats> stats;
  std::shared_ptr<LoopCounters> loop;
  std::thread thread;
};

TunStack::TunStack(Parts parts)
    : commands_(std::move(parts.commands)),
      input_depth_(std::move(parts.input_depth)),
      tasks_(std::move(parts.tasks)),
      engine_(std::move(parts.engine)),
      stats_(std::move(parts.stats)),
      loop_(std::move(parts.loop)),
      thread_(std::move(parts.thread)) {}

bool TunStack::running() { return stack::g_running.load(); }

namespace stack {
namespace {

// asio keeps each socket's reactor state in a pool that it never shrinks. Grown here in one
// go to as many sockets as the flows can hold at once (one per TCP PCB of lwIP), those
// states lie together instead of scattered among the flows' memory, where each would keep
// a page from going back to the system after a burst of flows has gone.
constexpr std::size_t kReservedSocketStates = 512;

}  // namespace

// How long a stop waits for the TUN writer to write the stack's last packets.
constexpr std::chrono::milliseconds kWriterDrain{1000};

namespace {

void reserve_socket_states(const asio::any_io_executor& executor) {
  std::vector<asio::ip::udp::socket> sockets;
  sockets.reserve(kReservedSocketStates);
  for (std::size_t i = 0; i < kReservedSocketStates; ++i) {
    asio::ip::udp::socket socket(executor);
    asio::error_code ec;
    socket.open(asio::ip::udp::v4(), ec);
    if (ec) break;  // short of descriptors: fewer states kept together, nothing else
    sockets.push_back(std::move(socket));
  }
}

}  // namespace
}  // namespace stack

tw::Result<std::unique_ptr<TunStack>> TunStack::start(std::optional<tw::async::RuntimeHandle> runtime,
                                                      std::shared_ptr<Engine> engine,
                                                      std::shared_ptr<platform::TunDevice> device,
                                                      StackOptions options) {
  if (!runtime) return tw::fail("TunStack::start needs an async runtime");
  if (stack::g_running.exchange(true)) return tw::fail("a TunStack is already running in this process");

  stack::reserve_socket_states(runtime->executor());
  auto stats = std::make_shared<EngineStats>();
  auto loop = std::make_shared<LoopCounters>();
  auto [sender, receiver] = make_command_channel();
  auto input_depth = std::make_shared<std::atomic<std::int64_t>>(0);
  auto output_depth = std::make_shared<std::atomic<std::int64_t>>(0);
  auto out = tw::async::UnboundedQueue<stack::PacketBatch>::make();

  auto args = std::make_unique<stack::ThreadArgs>();
  args->engine = engine;
  args->commands = std::make_unique<CommandReceiver>(std::move(receiver));
  args->sender = sender;
  args->input_depth = input_depth;
  args->output = std::move(out.first);
  args->output_depth = output_depth;
  args->stats = stats;
  args->loop = loop;
  args->runtime = *runtime;
  args->options = options;
  auto ready = args->ready.get_future();

  std::thread thread;
  try {
    thread = std::thread(stack::lwip_thread_main, std::move(args));
  } catch (const std::system_error& e) {
    stack::g_running.store(false);
    return tw::fail(tw::Error(std::string("spawn lwip thread: ") + e.what(), e.code()));
  }
  (void)ready.wait_for(options.ready_timeout);

  Parts parts;
  parts.tasks.push_back(runtime->spawn([device, sender, input_depth, stats, limit = options.input_queue_limit] {
    return stack::tun_reader_task(device, sender, input_depth, stats, limit);
  }));
  parts.tasks.push_back(
      runtime->spawn([device, rx = std::make_shared<stack::OutputQueueReceiver>(std::move(out.second)),
                      output_depth, stats]() mutable {
        return stack::tun_writer_task(device, std::move(*rx), output_depth, stats);
      }));
  parts.commands = std::move(sender);
  parts.input_depth = input_depth;
  parts.engine = std::move(engine);
  parts.stats = stats;
  parts.loop = loop;
  parts.thread = std::move(thread);
  TW_INFO(stack::kLogTarget, "lwip stack started");
  return std::make_unique<TunStack>(std::move(parts));
}

TunStack::~TunStack() { stop(); }

void TunStack::update_router(Router router) {
  engine_->set_router(std::move(router));
  (void)commands_.send(stack_command::Reroute{});
}

void TunStack::stop() {
  // The reader first (tasks_[0]), so that nothing new comes in. The writer (tasks_[1]) is
  // left to write what the stack thread emits as it ends: the resets of the live flows,
  // so that applications learn at once that their connections are gone. The thread's end
  // closes the output queue, which ends the writer.
  if (!tasks_.empty()) tasks_.front().abort();
  if (thread_.joinable()) {
    (void)commands_.send(stack_command::Stop{});
    thread_.join();
    TW_INFO(stack::kLogTarget, "lwip stack stopped");
  }
  if (tasks_.size() > 1) {
    const auto deadline = std::chrono::steady_clock::now() + stack::kWriterDrain;
    while (!tasks_[1].is_finished() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  for (auto& t : tasks_) t.abort();
  tasks_.clear();
}

}  // namespace tw_engine
