/*
 * Checks that a URL is absolute https, records it and lets an optional handler decide the result;
 * refused URLs are not recorded.
 */
#include "platform/fake_url_opener.h"

#include <utility>

namespace platform {

FakeUrlOpener::FakeUrlOpener(Handler on_open) : on_open_(std::move(on_open)) {}

tw::Status FakeUrlOpener::open(std::string_view url) {
  if (!is_absolute_https(url)) return tw::fail("refuse to open a URL that is not absolute https");
  std::string text(url);
  {
    // The lock ends before the handler runs, so the handler may call opened.
    std::lock_guard lock(mutex_);
    opened_.push_back(text);
  }
  if (on_open_) return on_open_(text);
  return {};
}

std::vector<std::string> FakeUrlOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace platform
