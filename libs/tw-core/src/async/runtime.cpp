#include "tw/async/runtime.h"

#include <pthread.h>

#include <atomic>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>

namespace tw::async {
namespace detail {

struct RuntimeCore {
  std::shared_ptr<TaskRegistry> registry;
  std::optional<BlockingPool> pool;
  std::atomic<bool> accepting{true};
  std::mutex shutdown_mu;
  bool stopped = false;
  std::vector<std::thread> workers;
  // Declared last: destroyed first, with any handler it still holds.
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
};

asio::any_io_executor runtime_executor(RuntimeCore& core) { return core.io.get_executor(); }
std::shared_ptr<TaskRegistry> runtime_registry(RuntimeCore& core) { return core.registry; }
bool runtime_accepting(RuntimeCore& core) { return core.accepting.load(); }
bool runtime_submit(RuntimeCore& core, std::move_only_function<void()> job) {
  return core.pool->submit(std::move(job));
}

}  // namespace detail

std::size_t RuntimeHandle::live_tasks() const { return core_->registry->size(); }

Runtime::Runtime(RuntimeOptions options)
    : RuntimeHandle(std::make_shared<detail::RuntimeCore>()),
      shutdown_timeout_(options.shutdown_timeout) {
  auto& core = *core_;
  core.registry = asio::make_service<detail::TaskRegistryService>(core.io).registry;
  core.pool.emplace(options.blocking);
  core.work.emplace(core.io.get_executor());
  std::size_t workers = options.workers == 0 ? 1 : options.workers;
  try {
    for (std::size_t i = 0; i < workers; ++i) {
      std::string name = (options.name + "-" + std::to_string(i)).substr(0, 15);
      core.workers.emplace_back([&io = core.io, name] {
        pthread_setname_np(pthread_self(), name.c_str());
        io.run();
      });
    }
  } catch (const std::system_error&) {
    // The destructor will not run: stop the workers that did start before giving up.
    core.stopped = true;
    core.work.reset();
    core.io.stop();
    for (auto& t : core.workers) t.join();
    core.workers.clear();
    throw;
  }
}

Result<std::unique_ptr<Runtime>> Runtime::create(RuntimeOptions options) {
  try {
    return std::make_unique<Runtime>(std::move(options));
  } catch (const std::system_error& e) {
    return fail(Error::from_os(e.code().value()).context("start the async runtime"));
  }
}

Runtime::~Runtime() { shutdown(shutdown_timeout_); }

void Runtime::shutdown(std::chrono::milliseconds timeout) {
  auto& core = *core_;
  std::lock_guard lock(core.shutdown_mu);
  if (core.stopped) return;
  core.stopped = true;
  core.accepting = false;
  core.registry->abort_all();
  core.registry->wait_empty(timeout);
  core.work.reset();
  core.io.stop();
  for (auto& t : core.workers) t.join();
  core.workers.clear();
  core.pool->shutdown(timeout);
}

}  // namespace tw::async
