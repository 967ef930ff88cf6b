#include "tw/async/task.h"

#include <string>
#include <typeinfo>
#include <system_error>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

namespace tw::async::detail {

asio::execution_context::id TaskRegistryService::id;

static_assert(sizeof(asio::strand<asio::io_context::executor_type>) <= sizeof(std::shared_ptr<void>) + sizeof(void*),
              "a strand of the io_context's executor is stored inside an any_io_executor");

asio::any_io_executor task_strand(const asio::any_io_executor& executor) {
  // By the stored type: target<T>() of an any_io_executor can hand back a strand's object
  // as T, and a task spawned on another task's strand must stay nested in that strand.
  if (executor.target_type() == typeid(asio::io_context::executor_type)) {
    return asio::make_strand(*executor.target<asio::io_context::executor_type>());
  }
  return asio::make_strand(executor);
}

std::shared_ptr<TaskRegistry> registry_of(const asio::any_io_executor& executor) {
  if (!executor) return nullptr;
  asio::execution_context& context = asio::query(executor, asio::execution::context);
  if (!asio::has_service<TaskRegistryService>(context)) return nullptr;
  return asio::use_service<TaskRegistryService>(context).registry;
}

void TaskRegistry::add(const std::shared_ptr<TaskCore>& task) {
  std::lock_guard lock(mu_);
  tasks_.emplace(task.get(), task);
}

void TaskRegistry::remove(const TaskCore* task) {
  std::lock_guard lock(mu_);
  tasks_.erase(task);
  if (tasks_.empty()) empty_.notify_all();
}

void TaskRegistry::abort_all() {
  std::vector<std::shared_ptr<TaskCore>> live;
  {
    std::lock_guard lock(mu_);
    live.reserve(tasks_.size());
    for (auto& [key, weak] : tasks_) {
      if (auto task = weak.lock()) live.push_back(std::move(task));
    }
  }
  for (auto& task : live) task->abort();
}

bool TaskRegistry::wait_empty(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return empty_.wait_for(lock, timeout, [&] { return tasks_.empty(); });
}

std::size_t TaskRegistry::size() const {
  std::lock_guard lock(mu_);
  return tasks_.size();
}

void TaskCore::abort() {
  {
    std::lock_guard lock(mu);
    if (finished || abort_requested) return;
    abort_requested = true;
  }
  asio::post(strand, [self = shared_from_this()] {
    if (!self->ended_on_strand) self->signal.emit(asio::cancellation_type::terminal);
  });
}

bool TaskCore::is_finished() {
  std::lock_guard lock(mu);
  return finished;
}

void TaskCore::wait_finished() {
  std::unique_lock lock(mu);
  finished_cv.wait(lock, [&] { return finished; });
}

void TaskCore::leave_registry() {
  if (auto r = registry.lock()) r->remove(this);
}

void TaskCore::mark_finished(std::unique_lock<std::mutex>&) {
  finished = true;
  joiners.complete_all();
  finished_cv.notify_all();
}

Error TaskCore::error_from(std::exception_ptr e) const {
  try {
    std::rethrow_exception(e);
  } catch (const std::system_error& error) {
    if (abort_requested && error.code() == asio::error::operation_aborted) {
      return make_error(Errc::aborted);
    }
    return make_error(Errc::panicked, std::string("task panicked: ") + error.what());
  } catch (const std::exception& error) {
    return make_error(Errc::panicked, std::string("task panicked: ") + error.what());
  } catch (...) {
    return make_error(Errc::panicked, "task panicked: unknown exception");
  }
}

}  // namespace tw::async::detail
