#include "platform/message_box.h"

#include "platform/fd_io.h"

#include <unistd.h>

#include <string>

namespace platform {
namespace {

class StderrMessageBox final : public MessageBox {
 public:
  void show_error(std::string_view caption, std::string_view text) override {
    std::string whole;
    whole.append(caption).append(": ").append(text).append("\n");
    (void)write_all(STDERR_FILENO, whole);
  }
};

}  // namespace

MessageBox& system_message_box() {
  static StderrMessageBox box;
  return box;
}

}  // namespace platform
