#pragma once
// A FIFO on a ring buffer that holds no memory until its first item. std::deque allocates
// a 512-byte block and its map as soon as it is made, and every flow of the packet engine
// owns several queues that stay empty while the flow is idle.
// A ring that grew past kKeptSlots during a burst is given back once it is drained.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace tw {

template <class T>
class Fifo {
 public:
  static constexpr std::size_t kKeptSlots = 64;

  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }

  T& front() { return *slots_[head_]; }

  void push_back(T value) {
    if (count_ == slots_.size()) grow();
    slots_[(head_ + count_) % slots_.size()].emplace(std::move(value));
    ++count_;
  }

  void pop_front() {
    slots_[head_].reset();
    head_ = (head_ + 1) % slots_.size();
    if (--count_ == 0) {
      head_ = 0;
      if (slots_.size() > kKeptSlots) std::vector<std::optional<T>>().swap(slots_);
    }
  }

  void swap(Fifo& other) noexcept {
    slots_.swap(other.slots_);
    std::swap(head_, other.head_);
    std::swap(count_, other.count_);
  }

 private:
  void grow() {
    std::vector<std::optional<T>> bigger(slots_.empty() ? 4 : slots_.size() * 2);
    for (std::size_t i = 0; i < count_; ++i) bigger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
    slots_.swap(bigger);
    head_ = 0;
  }

  std::vector<std::optional<T>> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace tw
