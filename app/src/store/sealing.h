#pragma once
// Credential fields of the data folder's files are stored sealed for the current user.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sealer.h"

namespace tarnwell::store {

// The sealer of the data folder `dir`: its key lives beside the data, readable by the user
// alone. A damaged key is replaced with one WARN line.
std::unique_ptr<platform::Sealer> user_sealer(const std::filesystem::path& dir);

// The sealed value as base64 text, or nothing when it cannot be sealed.
std::optional<std::string> seal_text(platform::Sealer& sealer, std::string_view plain);
// The unsealed value. A stored text that is not a sealed value is taken as it stands; a
// sealed value that cannot be unsealed (its key was replaced) counts as absent.
std::optional<std::string> unseal_text(platform::Sealer& sealer, std::string_view stored);

}  // namespace tarnwell::store
