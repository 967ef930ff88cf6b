#pragma once
// Opening a web page in the user's default browser. Only absolute https URLs are
// handed to the system: a URL from elsewhere must not become a file or a program.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tw/result.h"

namespace platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Opens the URL; an error when it is not absolute https or the browser cannot be started.
  virtual tw::Status open(std::string_view url) = 0;
};

// "https://" (scheme in any case) followed by a non-empty host, and no white space or
// control bytes anywhere.
bool is_absolute_https(std::string_view url);

// The system's opener: ShellExecute on Windows; here `xdg-open` started with an
// argument vector (never through a shell). It waits up to `wait` for xdg-open's exit
// code; one still running after that is taken as started and reaped in the background.
class XdgUrlOpener final : public UrlOpener {
 public:
  explicit XdgUrlOpener(std::string program = "xdg-open",
                        std::chrono::milliseconds wait = std::chrono::milliseconds(5000));
  tw::Status open(std::string_view url) override;

 private:
  std::string program_;
  std::chrono::milliseconds wait_;
};

UrlOpener& system_url_opener();

}  // namespace platform
