#include "tw/error.h"

#include <cerrno>
#include <cstring>

namespace tw {

Error::Error(std::string text, std::error_code kind) : root_(std::move(text)), kind_(kind) {}

Error Error::from_os(int os_error) {
  std::string text = std::system_category().message(os_error);
  text += " (os error " + std::to_string(os_error) + ")";
  return Error(std::move(text), std::error_code(os_error, std::system_category()));
}

Error Error::last_os_error(std::string what_failed) {
  Error error = from_os(errno);
  error.context(std::move(what_failed));
  return error;
}

Error& Error::context(std::string text) & {
  contexts_.push_back(std::move(text));
  return *this;
}

Error&& Error::context(std::string text) && {
  contexts_.push_back(std::move(text));
  return std::move(*this);
}

const std::string& Error::display() const { return contexts_.empty() ? root_ : contexts_.back(); }

std::string Error::report() const {
  std::string out;
  for (auto it = contexts_.rbegin(); it != contexts_.rend(); ++it) {
    out += *it;
    out += ": ";
  }
  out += root_;
  return out;
}

}  // namespace tw
