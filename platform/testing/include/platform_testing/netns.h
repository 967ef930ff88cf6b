#pragma once
// Network namespaces for tests that change the network (run as root). A namespace made
// here is deleted again when the object goes, also when the test fails.

#include <string>
#include <vector>

namespace platform_testing {

// Runs a program with an argument vector (never a shell); returns its exit status, or -1
// when it could not start or ran past `timeout_ms`.
int run_command(const std::vector<std::string>& argv, int timeout_ms = 20'000, std::string* output = nullptr);

class ScopedNetns {
 public:
  // Creates "<prefix>-<pid>-<n>" with its loopback up.
  explicit ScopedNetns(const std::string& prefix);
  ~ScopedNetns();
  ScopedNetns(const ScopedNetns&) = delete;
  ScopedNetns& operator=(const ScopedNetns&) = delete;

  const std::string& name() const { return name_; }
  bool ok() const { return fd_ >= 0; }
  // Moves the calling thread into the namespace (tests run one case per process).
  bool enter() const;
  // Runs argv inside the namespace.
  int run(const std::vector<std::string>& argv, std::string* output = nullptr) const;

 private:
  std::string name_;
  int fd_ = -1;
};

bool running_as_root();

}  // namespace platform_testing
