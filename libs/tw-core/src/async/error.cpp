#include "tw/async/error.h"

namespace tw::async {
namespace {

class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tw.async"; }
  std::string message(int value) const override {
    switch (static_cast<Errc>(value)) {
      case Errc::timeout: return "timed out";
      case Errc::closed: return "channel closed";
      case Errc::aborted: return "task aborted";
      case Errc::full: return "channel full";
      case Errc::lagged: return "receiver lagged";
      case Errc::panicked: return "task panicked";
      case Errc::shut_down: return "runtime shut down";
      case Errc::empty: return "channel empty";
    }
    return "unknown async error";
  }
};

}  // namespace

const std::error_category& error_category() noexcept {
  static const Category category;
  return category;
}

Error make_error(Errc e, std::string text) {
  if (text.empty()) text = error_category().message(static_cast<int>(e));
  return Error(std::move(text), make_error_code(e));
}

}  // namespace tw::async
