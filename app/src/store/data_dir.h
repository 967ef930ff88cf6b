#pragma once
// Where the GUI process keeps its per-user state. Nothing is cached: each call resolves
// the folder again, and none of these creates it.

#include <filesystem>
#include <optional>

namespace tarnwell::store {

// base joined with "Tarnwell"; without a base, the system's temporary folder joined with it.
std::filesystem::path product_dir_in(const std::optional<std::filesystem::path>& base);
// The user's local application-data folder joined with "Tarnwell".
std::filesystem::path data_dir();
// The data folder joined with "tarnwell": the helper's token files live there.
std::filesystem::path helper_dir();
// The data folder joined with "config.toml".
std::filesystem::path config_path();

}  // namespace tarnwell::store
