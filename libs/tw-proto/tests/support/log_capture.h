#pragma once
// The lines the library logs at Debug and above, as "target: message", for tests that
// check what was logged.

#include <memory>
#include <string>
#include <vector>

namespace tw_proto::testing {

// One capturing sink per process (a replaced sink is kept alive, not freed); each call
// starts a fresh list of lines.
std::shared_ptr<std::vector<std::string>> capture_logs();

}  // namespace tw_proto::testing
