#pragma once
// A set of tasks owned by one coroutine (not thread-safe): add, collect the finished ones
// without waiting, abort all and await them.

#include <vector>

#include "tw/async/task.h"

namespace tw::async {

namespace detail {

template <class T>
asio::awaitable<std::vector<Result<T>>> join_handles(std::vector<TaskHandle<T>> handles) {
  std::vector<Result<T>> results;
  results.reserve(handles.size());
  for (auto& h : handles) {
    Result<T> r = co_await h.join();
    results.push_back(std::move(r));
  }
  co_return results;
}

}  // namespace detail

template <class T>
class TaskSet {
 public:
  void add(TaskHandle<T> task) { tasks_.push_back(std::move(task)); }
  std::size_t size() const { return tasks_.size(); }
  bool empty() const { return tasks_.empty(); }

  // Removes the tasks that have ended and returns their outcomes, in the order added.
  std::vector<Result<T>> reap_finished() {
    std::vector<Result<T>> done;
    std::vector<TaskHandle<T>> running;
    for (auto& t : tasks_) {
      auto r = t.try_take();
      if (r) {
        done.push_back(std::move(*r));
      } else {
        running.push_back(std::move(t));
      }
    }
    tasks_ = std::move(running);
    return done;
  }

  void abort_all() const {
    for (auto& t : tasks_) t.abort();
  }

  // Awaits every task of the set (which is empty afterwards), in the order added.
  asio::awaitable<std::vector<Result<T>>> join_all() {
    std::vector<TaskHandle<T>> handles;
    handles.swap(tasks_);
    return detail::join_handles<T>(std::move(handles));
  }

  // abort_all, then join_all.
  asio::awaitable<std::vector<Result<T>>> shutdown() {
    abort_all();
    return join_all();
  }

 private:
  std::vector<TaskHandle<T>> tasks_;
};

}  // namespace tw::async
