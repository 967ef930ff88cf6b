#pragma once
// The node of the network-namespace lab: 10.98.0.1:8443, a fresh REALITY key, the short
// id 6b1d and one user.

#include <memory>
#include <string_view>

#include "test_node/bytes.h"
#include "test_node/crypto.h"
#include "test_node/node.h"

namespace test_node {

// Null when the node could not start (the address is not there, the port is taken).
inline std::unique_ptr<Node> start_lab_node(std::string_view uuid) {
  NodeConfig config;
  config.listen_host = "10.98.0.1";
  config.port = 8443;
  config.private_key = x25519_generate().private_key;
  config.short_ids = {{0x6b, 0x1d}};
  config.uuids = {*parse_uuid(uuid)};
  auto node = Node::start(std::move(config));
  return node ? std::move(*node) : nullptr;
}

}  // namespace test_node
