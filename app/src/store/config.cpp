#include "store/config.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "store/atomic_file.h"
#include "store/data_dir.h"
#include "store/sealing.h"
#include "tw/json/writer.h"
#include "tw/log.h"

namespace tarnwell::store {
namespace {

constexpr const char* kTarget = "tarnwell::store";

std::string toml_string(std::string_view text) {
  std::string out;
  tw::json::write_escaped(out, text, tw::json::Quoting::toml);
  return out;
}

// A float that TOML reads back unchanged: the shortest form, always with a point or exponent.
std::string toml_float(float value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

void write_list(std::string& out, const char* key, const std::vector<std::string>& items) {
  out += key;
  out += " = ";
  if (items.empty()) {
    out += "[]\n";
  } else if (items.size() == 1) {
    out += "[" + toml_string(items[0]) + "]\n";
  } else {
    out += "[\n";
    for (const auto& item : items) out += "    " + toml_string(item) + ",\n";
    out += "]\n";
  }
}

void write_optional(std::string& out, const char* key, const std::optional<std::string>& value) {
  if (value) out += std::string(key) + " = " + toml_string(*value) + "\n";
}

std::string type_error(std::string_view key, std::string_view expected) {
  return fmt::format("invalid type for `{}`, expected {}", key, expected);
}

tw::Status read_optional_text(const toml::table& table, const char* key, std::optional<std::string>& out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return {};
  if (!node->is_string()) return tw::fail(type_error(key, "a string"));
  out = node->value<std::string>();
  return {};
}

tw::Status read_bool(const toml::table& table, const char* key, bool& out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return {};
  if (!node->is_boolean()) return tw::fail(type_error(key, "a boolean"));
  out = *node->value<bool>();
  return {};
}

tw::Status read_list(const toml::table& table, const char* key, std::vector<std::string>& out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return {};
  const toml::array* array = node->as_array();
  if (array == nullptr) return tw::fail(type_error(key, "a sequence"));
  std::vector<std::string> items;
  for (const toml::node& item : *array) {
    if (!item.is_string()) return tw::fail(type_error(key, "a sequence of strings"));
    items.push_back(*item.value<std::string>());
  }
  out = std::move(items);
  return {};
}

tw::Status read_window(const toml::table& table, std::optional<std::pair<float, float>>& out) {
  const toml::node* node = table.get("window");
  if (node == nullptr) return {};
  const toml::array* array = node->as_array();
  if (array == nullptr || array->size() != 2 || !(*array)[0].is_number() || !(*array)[1].is_number()) {
    return tw::fail(type_error("window", "an array of two numbers"));
  }
  // A size that is not a finite positive float is no size: the window then opens at its default.
  const double width = *(*array)[0].value<double>();
  const double height = *(*array)[1].value<double>();
  const auto usable = [](double v) { return std::isfinite(v) && v > 0 && v <= FLT_MAX; };
  if (usable(width) && usable(height)) out = std::pair(static_cast<float>(width), static_cast<float>(height));
  return {};
}

}  // namespace

std::string config_to_toml(const Config& c) {
  std::string out;
  write_optional(out, "token", c.token);
  write_optional(out, "email", c.email);
  write_optional(out, "selected_country", c.selected_country);
  write_optional(out, "home_country", c.home_country);
  out += std::string("bypass_enabled = ") + (c.bypass_enabled ? "true" : "false") + "\n";
  out += std::string("adblock = ") + (c.adblock ? "true" : "false") + "\n";
  out += std::string("use_service = ") + (c.use_service ? "true" : "false") + "\n";
  write_list(out, "custom_domains", c.custom_domains);
  write_list(out, "custom_cidrs", c.custom_cidrs);
  write_optional(out, "language", c.language);
  if (c.window) {
    out += "window = [\n    " + toml_float(c.window->first) + ",\n    " + toml_float(c.window->second) + ",\n]\n";
  }
  write_list(out, "recent_countries", c.recent_countries);
  write_optional(out, "device_id", c.device_id);
  return out;
}

tw::Result<Config> config_from_toml(std::string_view text) {
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    return tw::fail(fmt::format("{} at line {} column {}", e.description(), where.line, where.column));
  }
  Config c;
  for (auto status : {read_optional_text(table, "token", c.token), read_optional_text(table, "email", c.email),
                      read_optional_text(table, "selected_country", c.selected_country),
                      read_optional_text(table, "home_country", c.home_country),
                      read_bool(table, "bypass_enabled", c.bypass_enabled), read_bool(table, "adblock", c.adblock),
                      read_bool(table, "use_service", c.use_service),
                      read_list(table, "custom_domains", c.custom_domains),
                      read_list(table, "custom_cidrs", c.custom_cidrs),
                      read_optional_text(table, "language", c.language), read_window(table, c.window),
                      read_list(table, "recent_countries", c.recent_countries),
                      read_optional_text(table, "device_id", c.device_id)}) {
    if (!status) return tw::fail(std::move(status).error());
  }
  return c;
}

Config load_config_from(const std::filesystem::path& path, platform::Sealer& sealer) {
  auto text = read_whole_file(path, kSettingsFileLimit);
  if (!text && is_missing(text.error())) return Config{};
  auto config = text ? config_from_toml(*text) : tw::Result<Config>(tw::fail(std::move(text).error()));
  if (!config) {
    TW_WARN(kTarget, "config.toml unreadable, using defaults: {}", config.error().report());
    // The next save replaces the file: keep what the user had (the token, the custom rules).
    if (auto kept = rename_to_bad(path); kept) {
      TW_INFO(kTarget, "kept the unreadable settings as {}.bad", path.filename().string());
    } else {
      TW_WARN(kTarget, "could not keep the unreadable settings: {}", kept.error().report());
    }
    return Config{};
  }
  // A token sealed under a key that is gone counts as absent: the user signs in again.
  if (config->token) config->token = unseal_text(sealer, *config->token);
  return std::move(*config);
}

Config load_config() {
  const auto dir = data_dir();
  return load_config_from(config_path(), *user_sealer(dir));
}

void save_config_to(const std::filesystem::path& path, const Config& config, platform::Sealer& sealer) {
  Config sealed = config;
  if (config.token) {
    sealed.token = seal_text(sealer, *config.token);
    // A token is never written in the clear; without sealing it stays in memory only.
    if (!sealed.token) TW_WARN(kTarget, "cannot seal the session token; it is not saved");
  }
  if (auto written = write_file_atomically(path, config_to_toml(sealed), "toml.tmp"); !written) {
    TW_ERROR(kTarget, "saving config failed: {}", written.error().report());
  }
}

void save_config(const Config& config) {
  const auto dir = data_dir();
  save_config_to(config_path(), config, *user_sealer(dir));
}

void push_recent_country(Config& config, const std::string& code) {
  auto& list = config.recent_countries;
  list.erase(std::remove(list.begin(), list.end(), code), list.end());
  list.insert(list.begin(), code);
  if (list.size() > kRecentCountriesLimit) list.resize(kRecentCountriesLimit);
}

bool ensure_device_id(Config& config) {
  if (config.device_id) return false;
  std::array<unsigned char, 16> bytes{};
  RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string id;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += fmt::format("{:02x}", bytes[i]);
  }
  config.device_id = std::move(id);
  return true;
}

}  // namespace tarnwell::store
