/*
 * Builds the announced computer name from the first usable source: two environment variables, then
 * a host name file. A source that is not valid UTF-8 is passed over, so the resulting text is
 * always valid. The lookup and the path are parameters, which lets the choice run without the real
 * environment.
 */
#include "backend/device_name.h"

#include <fmt/format.h>

#include "platform/env_var.h"
#include "store/atomic_file.h"
#include "tw/white_space.h"

namespace tarnwell::backend {

namespace {

bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Indexed by sequence length, the smallest code point that needs that many bytes. C0 80
    // decodes to 0, below 0x80, and is refused as overlong; entries 0 and 1 are not reached.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string trimmed(const std::string& s) { return std::string(tw::trim_white_space(s)); }

std::optional<std::string> first_source(const EnvLookup& env, const std::filesystem::path& hostname_file) {
  for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
    auto value = env(name);
    // A variable that is set but empty still counts as found and ends the search, which leads to
    // the fallback name. Its value is not trimmed, unlike the file's text.
    if (value && valid_utf8(*value)) return value;
  }
  auto text = store::read_whole_file(hostname_file, 64 * 1024);
  if (text && valid_utf8(*text)) return trimmed(*text);
  return std::nullopt;
}

}  // namespace

std::string device_name_from(const EnvLookup& env, const std::filesystem::path& hostname_file) {
  auto name = first_source(env, hostname_file);
  if (name && !name->empty()) return fmt::format("{} ({})", *name, "Windows");
  return fmt::format("{} desktop", "Windows");
}

std::string device_name() {
  // Windows: the variables' UTF-16 form, so a name outside the ANSI code page survives.
  return device_name_from(platform::env_var, "/etc/hostname");
}

}  // namespace tarnwell::backend
