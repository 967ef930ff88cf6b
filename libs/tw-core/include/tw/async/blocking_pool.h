#pragma once
// A growable pool of threads for blocking jobs (service requests, elevated launches, pings).
// A job never waits for a free thread: when every thread is busy and the pool is below its
// maximum, a new thread starts. Threads idle for longer than keep_alive end.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace tw::async {

class BlockingPool {
 public:
  struct Options {
    std::size_t max_threads = 512;
    std::chrono::milliseconds keep_alive{10'000};
    std::string thread_name = "tw-blocking";  // cut to 15 bytes by the OS
  };

  BlockingPool() : BlockingPool(Options{}) {}
  explicit BlockingPool(Options options);
  ~BlockingPool();  // shutdown(0 s)
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues a job; returns false (and destroys the job) after shutdown.
  bool submit(std::move_only_function<void()> job);

  // Stops accepting jobs, destroys jobs that have not started, and waits up to `timeout`
  // for running jobs. Threads still running after that are detached and end on their own.
  void shutdown(std::chrono::milliseconds timeout);

  std::size_t thread_count() const;

  struct State;  // shared with the threads, which may outlive a detaching shutdown

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tw::async
