#include "platform/ui_language.h"

#include <cstdlib>

namespace platform {
namespace {

class EnvUiLanguages final : public UiLanguages {
 public:
  std::vector<std::string> preferred() const override {
    return ui_languages_from_env([](std::string_view name) -> std::optional<std::string> {
      const char* value = std::getenv(std::string(name).c_str());
      if (value == nullptr) return std::nullopt;
      return std::string(value);
    });
  }
};

}  // namespace

const UiLanguages& system_ui_languages() {
  static const EnvUiLanguages languages;
  return languages;
}

}  // namespace platform
