#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include "tw/async.h"

using namespace std::chrono_literals;
namespace ta = tw::async;

namespace {

// Spawning a task and joining it from a plain thread.
void BM_SpawnAndWait(benchmark::State& state) {
  ta::Runtime rt({.workers = 2});
  for (auto _ : state) {
    auto r = rt.block_on([]() -> asio::awaitable<int> { co_return 1; });
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SpawnAndWait)->UseRealTime();

// A burst of tasks spawned, aborted while waiting, and reaped.
void BM_SpawnAbortReap(benchmark::State& state) {
  ta::Runtime rt({.workers = 4});
  const auto n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    ta::TaskSet<void> set;
    for (int i = 0; i < n; ++i) {
      set.add(rt.spawn([]() -> asio::awaitable<void> { co_await ta::sleep_for(1h); }));
    }
    set.abort_all();
    auto r = rt.block_on([&set]() -> asio::awaitable<std::size_t> {
      auto all = co_await set.join_all();
      co_return all.size();
    });
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SpawnAbortReap)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Items from a plain thread into a coroutine consumer (the GUI-to-backend path).
void BM_UnboundedQueueFromThread(benchmark::State& state) {
  ta::Runtime rt({.workers = 2});
  const auto n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto [tx, rx] = ta::UnboundedQueue<int>::make();
    auto consumer = rt.spawn([rx = std::move(rx)]() mutable -> asio::awaitable<long> {
      long sum = 0;
      for (;;) {
        tw::Result<int> v = co_await rx.recv();
        if (!v) break;
        sum += *v;
      }
      co_return sum;
    });
    std::thread producer([tx = std::move(tx), n] {
      for (int i = 0; i < n; ++i) (void)tx.send(i);
    });
    producer.join();
    benchmark::DoNotOptimize(consumer.wait());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_UnboundedQueueFromThread)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cost with_timeout adds to a wait that finishes in time.
void BM_WithTimeoutOverhead(benchmark::State& state) {
  ta::Runtime rt({.workers = 1});
  const int n = 1000;
  for (auto _ : state) {
    auto r = rt.block_on([]() -> asio::awaitable<int> {
      auto [tx, rx] = ta::UnboundedQueue<int>::make();
      int got = 0;
      for (int i = 0; i < n; ++i) {
        (void)tx.send(i);
        auto op = rx.recv();
        tw::Result<int> v = co_await ta::with_timeout(1s, std::move(op));
        got += v ? 1 : 0;
      }
      co_return got;
    });
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_WithTimeoutOverhead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
