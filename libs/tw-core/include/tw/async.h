#pragma once
// The async toolkit on Asio: runtime, tasks, timeouts, channels and locks.
//
//   #include "tw/async.h"
//   using namespace std::chrono_literals;
//   namespace ta = tw::async;
//
//   ta::Runtime rt({.workers = 2, .name = "backend-rt"});
//   auto [tx, rx] = ta::UnboundedQueue<Command>::make();
//
//   ta::TaskHandle<void> loop = rt.spawn([rx = std::move(rx)]() mutable -> asio::awaitable<void> {
//     for (;;) {
//       tw::Result<Command> cmd = co_await rx.recv();   // Errc::closed once every sender is gone
//       if (!cmd) break;
//       auto op = handle(std::move(*cmd));  // name it: no temporaries in a co_await
//       tw::Result<Reply> reply = co_await ta::with_timeout(15s, std::move(op));
//       if (!reply && reply.error().kind() == ta::Errc::timeout) { /* drop the stream */ }
//     }
//   });
//   tx.send(Command{});            // from any thread, never blocks
//   loop.abort();                  // the task unwinds at its next wait
//   tw::Status end = loop.wait();  // or `co_await loop.join()` in a coroutine; Errc::aborted
//
// Rules that keep g++ 12 happy: name the results of co_await (`auto r = co_await x;`), never
// co_await inside a condition or a larger expression, never pass a temporary with a
// destructor into a co_await expression. A capturing lambda written inside the co_await
// expression (`co_await rt.spawn_blocking([p] {...})`) is destroyed twice by g++ 12 when the
// task is aborted at that wait; ASan shows it. Build the awaitable first
// (`auto op = f(args);`), then `co_await std::move(op)` or hand `std::move(op)` to
// with_timeout / first_of.
//
// Cancellation (abort, with_timeout) reaches a coroutine as an asio::system_error with
// operation_aborted thrown from its current wait; let it propagate. Everything else the toolkit reports is a tw::Error whose kind() is a
// tw::async::Errc. Nothing here logs.
//
// A wait on the first of two awaitables is first_of (tw/async/first_of.h): when both finish
// in the same instant it returns both, so nothing taken from a queue is lost. Don't use
// asio's awaitable_operators `||` on receives: it drops the loser's result.
//
// Runtime::block_on and TaskHandle::wait block the calling thread: call them from plain
// threads (the GUI, the backend thread's start), never from a worker of the same runtime.

#include "tw/async/blocking_pool.h"
#include "tw/async/bounded_queue.h"
#include "tw/async/broadcast.h"
#include "tw/async/error.h"
#include "tw/async/first_of.h"
#include "tw/async/mutex.h"
#include "tw/async/notify.h"
#include "tw/async/oneshot.h"
#include "tw/async/runtime.h"
#include "tw/async/semaphore.h"
#include "tw/async/task.h"
#include "tw/async/task_set.h"
#include "tw/async/timeout.h"
#include "tw/async/unbounded_queue.h"
#include "tw/async/watch.h"
