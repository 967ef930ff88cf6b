#pragma once
// Errors are values: a root cause plus a chain of context texts, each a verb with its
// object ("connect 1.2.3.4:443", "open service manager"). A failing system call adds its
// OS error code. Libraries attach a kind through std::error_code so callers can match it.

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tw {

class Error {
 public:
  // A root cause with its own text and, optionally, a kind.
  explicit Error(std::string text, std::error_code kind = {});

  // The text of errno-style `os_error` as the OS gives it, with " (os error N)".
  static Error from_os(int os_error);
  // The last errno, wrapped in `what_failed` ("open /var/lib/x").
  static Error last_os_error(std::string what_failed);

  // Wraps this error in one more context; the newest context is the outermost.
  Error& context(std::string text) &;
  Error&& context(std::string text) &&;

  // The outermost text alone: the newest context, or the root text.
  const std::string& display() const;
  // Every context, outermost first, then the root cause, joined by ": ".
  std::string report() const;

  const std::string& root() const { return root_; }
  // Contexts, innermost first (the order they were added).
  const std::vector<std::string>& contexts() const { return contexts_; }
  std::error_code kind() const { return kind_; }
  // The OS error code when the root cause is a failed system call, else 0.
  int os_code() const { return kind_.category() == std::system_category() ? kind_.value() : 0; }

  bool operator==(const Error&) const = default;

 private:
  std::string root_;
  std::vector<std::string> contexts_;
  std::error_code kind_;
};

}  // namespace tw
