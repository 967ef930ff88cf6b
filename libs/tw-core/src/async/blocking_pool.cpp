#include "tw/async/blocking_pool.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tw::async {

struct BlockingPool::State {
  Options options;
  std::mutex mu;
  std::condition_variable work_ready;
  std::condition_variable all_ended;
  std::deque<std::move_only_function<void()>> jobs;
  std::size_t threads = 0;  // running thread bodies
  std::size_t idle = 0;
  bool stopping = false;
  std::vector<std::thread> owned;     // every thread not yet joined
  std::vector<std::thread::id> ended;  // ids of bodies that returned, to be joined
};

namespace {

void thread_body(std::shared_ptr<BlockingPool::State> s);

// Joins the threads whose bodies have returned. Under s.mu.
void join_ended(BlockingPool::State& s, std::unique_lock<std::mutex>& lock) {
  std::vector<std::thread> to_join;
  for (auto id : s.ended) {
    for (auto it = s.owned.begin(); it != s.owned.end(); ++it) {
      if (it->get_id() == id) {
        to_join.push_back(std::move(*it));
        s.owned.erase(it);
        break;
      }
    }
  }
  s.ended.clear();
  lock.unlock();
  for (auto& t : to_join) t.join();
  lock.lock();
}

}  // namespace

BlockingPool::BlockingPool(Options options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  if (state_->options.max_threads == 0) state_->options.max_threads = 1;
}

BlockingPool::~BlockingPool() { shutdown(std::chrono::milliseconds(0)); }

bool BlockingPool::submit(std::move_only_function<void()> job) {
  std::unique_lock lock(state_->mu);
  if (state_->stopping) {
    lock.unlock();
    return false;  // job is destroyed here, outside the lock
  }
  state_->jobs.push_back(std::move(job));
  if (state_->idle >= state_->jobs.size() || state_->threads >= state_->options.max_threads) {
    state_->work_ready.notify_one();
    return true;
  }
  if (!state_->ended.empty()) join_ended(*state_, lock);
  ++state_->threads;
  try {
    state_->owned.emplace_back(thread_body, state_);
  } catch (const std::system_error&) {
    // No new thread: a running one takes the job later. With none at all, refuse it.
    --state_->threads;
    if (state_->threads > 0) return true;
    auto refused = std::move(state_->jobs.back());
    state_->jobs.pop_back();
    lock.unlock();
    return false;
  }
  return true;
}

void BlockingPool::shutdown(std::chrono::milliseconds timeout) {
  std::deque<std::move_only_function<void()>> dropped;
  std::unique_lock lock(state_->mu);
  state_->stopping = true;
  dropped.swap(state_->jobs);
  state_->work_ready.notify_all();
  // Jobs own resources (a oneshot sender): destroy them without holding the lock.
  lock.unlock();
  dropped.clear();
  lock.lock();
  state_->all_ended.wait_for(lock, timeout, [&] { return state_->threads == 0; });
  std::vector<std::thread> rest;
  rest.swap(state_->owned);
  std::vector<std::thread::id> ended;
  ended.swap(state_->ended);
  lock.unlock();
  for (auto& t : rest) {
    bool has_ended = false;
    for (auto id : ended) has_ended = has_ended || id == t.get_id();
    if (has_ended) {
      t.join();
    } else {
      t.detach();  // still in a long job; it holds the state alive and ends after it
    }
  }
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(state_->mu);
  return state_->threads;
}

namespace {

void thread_body(std::shared_ptr<BlockingPool::State> s) {
  std::string name = s->options.thread_name.substr(0, 15);
  pthread_setname_np(pthread_self(), name.c_str());
  std::unique_lock lock(s->mu);
  for (;;) {
    if (s->jobs.empty()) {
      if (s->stopping) break;
      ++s->idle;
      bool woke = s->work_ready.wait_for(lock, s->options.keep_alive,
                                         [&] { return !s->jobs.empty() || s->stopping; });
      --s->idle;
      if (!woke) break;  // idle for keep_alive
      continue;
    }
    auto job = std::move(s->jobs.front());
    s->jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
  --s->threads;
  s->ended.push_back(std::this_thread::get_id());
  s->all_ended.notify_all();
}

}  // namespace

}  // namespace tw::async
