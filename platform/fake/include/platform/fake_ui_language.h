#pragma once
// Tests only: UI languages that a test sets.

#include <string>
#include <vector>

#include "platform/ui_language.h"

namespace platform {

// A list set by a test.
class FakeUiLanguages final : public UiLanguages {
 public:
  explicit FakeUiLanguages(std::vector<std::string> languages = {});
  void set(std::vector<std::string> languages);
  std::vector<std::string> preferred() const override;

 private:
  std::vector<std::string> languages_;
};

}  // namespace platform
