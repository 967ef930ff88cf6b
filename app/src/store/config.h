#pragma once
// config.toml: the settings record of the GUI process.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sealer.h"
#include "tw/result.h"

namespace tarnwell::store {

struct Config {
  std::optional<std::string> token;  // credential: stored sealed
  std::optional<std::string> email;
  std::optional<std::string> selected_country;
  std::optional<std::string> home_country;
  bool bypass_enabled = true;
  bool adblock = false;
  bool use_service = true;
  std::vector<std::string> custom_domains;
  std::vector<std::string> custom_cidrs;
  std::optional<std::string> language;
  std::optional<std::pair<float, float>> window;
  std::vector<std::string> recent_countries;
  std::optional<std::string> device_id;
  bool operator==(const Config&) const = default;
};

inline constexpr std::size_t kRecentCountriesLimit = 10;

// The file's text in its exact layout; `token` is written as given (seal it first).
std::string config_to_toml(const Config& config);
// The record from the file's text; a wrong type or bad TOML is an error with its text.
tw::Result<Config> config_from_toml(std::string_view text);

// The stored settings or the defaults; never fails. A file that cannot be read or parsed
// is moved to config.toml.bad before the next save replaces it.
Config load_config();
Config load_config_from(const std::filesystem::path& path, platform::Sealer& sealer);
// Replaces config.toml; a failure logs ERROR "saving config failed: {}".
void save_config(const Config& config);
void save_config_to(const std::filesystem::path& path, const Config& config, platform::Sealer& sealer);

// Moves the code to the front of recent_countries, keeping at most 10.
void push_recent_country(Config& config, const std::string& code);
// Makes a random UUID device id when there is none; true when it made one.
bool ensure_device_id(Config& config);

}  // namespace tarnwell::store
