#include "platform/message_box.h"

#include <unistd.h>

#include <string>

namespace platform {
namespace {

class StderrMessageBox final : public MessageBox {
 public:
  void show_error(std::string_view caption, std::string_view text) override {
    std::string whole;
    whole.append(caption).append(": ").append(text).append("\n");
    std::size_t done = 0;
    while (done < whole.size()) {
      const ssize_t n = ::write(STDERR_FILENO, whole.data() + done, whole.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
};

}  // namespace

MessageBox& system_message_box() {
  static StderrMessageBox box;
  return box;
}

}  // namespace platform
