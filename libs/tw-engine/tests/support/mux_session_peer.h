#pragma once
// Test access to a MuxSession's stream id counter, so that a test reaches the wrap from
// 65,535 back to 1 without opening every id in between.
#include <cstdint>
#include <mutex>

#include "tw_engine/mux.h"

namespace tw_engine::mux {

struct MuxSessionPeer {
  static void set_next_id(MuxSession& session, std::uint16_t id) {
    std::lock_guard lock(session.mu_);
    session.next_id_ = id == 0 ? 1 : id;
  }
};

}  // namespace tw_engine::mux
