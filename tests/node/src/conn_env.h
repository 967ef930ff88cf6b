#pragma once
// What one connection's code gets from the node: its settings, its stop flag and
// the node's counters.

#include <functional>

#include "socket_io.h"
#include "test_node/node.h"

namespace test_node {

struct ConnEnv {
  const NodeConfig& config;  // with the knobs in force when the connection came in
  std::atomic<bool>& stop;   // set by the node's stop and by a failing direction
  std::function<void(std::uint64_t NodeStats::*)> count;
  std::function<void(std::string)> fail;

  const Knobs& knobs() const { return config.knobs; }
  Millis timeout() const { return config.io_timeout; }
};

}  // namespace test_node
