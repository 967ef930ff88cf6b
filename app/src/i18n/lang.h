#pragma once
// The UI language handed into every text lookup.

#include <cstdint>

namespace tarnwell::i18n {

enum class Lang : std::uint8_t { En = 0, Ru = 1 };

}  // namespace tarnwell::i18n
