#include "data_dir.h"

#include "platform/known_folders.h"

namespace tarnwell::store {

std::filesystem::path product_dir_in(const std::optional<std::filesystem::path>& base) {
  return (base ? *base : platform::temp_dir()) / "Tarnwell";
}

std::filesystem::path data_dir() { return product_dir_in(platform::local_app_data()); }
std::filesystem::path helper_dir() { return data_dir() / "tarnwell"; }
std::filesystem::path config_path() { return data_dir() / "config.toml"; }

}  // namespace tarnwell::store
