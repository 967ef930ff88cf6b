#pragma once
// A bound socket that never listens keeps a loopback port ours while the fake is down:
// connecting to it is refused, and no other program can take the port meanwhile.

#include <cstdint>

#include "tw/result.h"

namespace fake_service {

class PortHolder {
 public:
  PortHolder() = default;
  ~PortHolder() { release(); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  tw::Status hold(std::uint16_t port);
  void release();
  bool held() const { return socket_ != kNone; }

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t socket_ = kNone;
};

}  // namespace fake_service
