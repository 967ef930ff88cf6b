/*
 * Hands back the language list a test last set, or the one given at construction, unchecked and in
 * order.
 */
#include "platform/fake_ui_language.h"

#include <utility>

namespace platform {

FakeUiLanguages::FakeUiLanguages(std::vector<std::string> languages)
    : languages_(std::move(languages)) {}

void FakeUiLanguages::set(std::vector<std::string> languages) { languages_ = std::move(languages); }

std::vector<std::string> FakeUiLanguages::preferred() const { return languages_; }

}  // namespace platform
