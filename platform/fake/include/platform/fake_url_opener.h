#pragma once
// Tests only: a URL opener that records what it was asked to open.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url_opener.h"
#include "tw/result.h"

namespace platform {

// Records every URL and answers with `on_open` (success when unset). The same https
// check as the system's opener applies first.
class FakeUrlOpener final : public UrlOpener {
 public:
  using Handler = std::function<tw::Status(const std::string& url)>;
  explicit FakeUrlOpener(Handler on_open = {});
  tw::Status open(std::string_view url) override;
  std::vector<std::string> opened() const;

 private:
  Handler on_open_;
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

}  // namespace platform
