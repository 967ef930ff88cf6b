#pragma once
// Where a served connection leaves its HelperState once it is made, so that whoever ends
// the connection from outside can still take its session down and wait for that.

#include <memory>
#include <mutex>

#include "helper/command_loop.h"
#include "helper/helper_state.h"

namespace tarnwell::helper {

class StateSlot {
 public:
  void set(std::shared_ptr<HelperState> state) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
  }
  std::shared_ptr<HelperState> take() {
    std::lock_guard lock(mutex_);
    return std::move(state_);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<HelperState> state_;
};

// The context with `slot` filled when the connection's record is made.
inline LoopContext with_slot(LoopContext context, std::shared_ptr<StateSlot> slot) {
  auto earlier = std::move(context.on_state);
  context.on_state = [slot = std::move(slot), earlier = std::move(earlier)](const std::shared_ptr<HelperState>& s) {
    slot->set(s);
    if (earlier) earlier(s);
  };
  return context;
}

}  // namespace tarnwell::helper
