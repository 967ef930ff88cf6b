#pragma once
// Tests run as root: a child process under another user, for peers that must not be the
// administrator (a squatter, a client of another user).

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace platform_testing {

inline constexpr uid_t kNobody = 65534;

class ChildAsNobody {
 public:
  // Forks; the child drops to uid and gid 65534 and runs `body` with the descriptor it
  // reports on, then stays until this object goes. Call it before the test starts threads.
  explicit ChildAsNobody(std::function<void(int report_fd)> body);
  ~ChildAsNobody();  // lets the child go and reaps it
  ChildAsNobody(const ChildAsNobody&) = delete;
  ChildAsNobody& operator=(const ChildAsNobody&) = delete;

  pid_t pid() const { return pid_; }
  // Reads exactly `size` reported bytes; false when the child ended or the time ran out.
  bool read_report(void* into, std::size_t size, std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  int hold_ = -1;
};

// A folder that is removed with everything in it when the object goes. It is made
// searchable by every user, so that a child under another user can reach inside.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace platform_testing
