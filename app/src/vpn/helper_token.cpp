/*
 * Makes a random token, hands it over in a file that lives as long as its TokenFile, and compares
 * a received token with the expected one.
 */
#include "vpn/helper_token.h"

#include <openssl/rand.h>

#include <array>

#include "platform/exclusive_file.h"
#include "platform/private_dirs.h"
#include "tw/hex.h"

namespace tarnwell::vpn {

namespace fs = std::filesystem;

std::string make_token() {
  // A failed draw aborts the process, so the zero-filled array is never encoded as a token.
  std::array<unsigned char, 32> bytes{};
  // OpenSSL's generator is per thread and seeded by the system.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) std::abort();
  return tw::hex::encode(bytes);
}

TokenFile::~TokenFile() {
  // Moving from a TokenFile empties its path, so only the last owner removes the file.
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove(path_, ec);
}

fs::path token_file_path(const fs::path& helper_dir, std::uint32_t pid) {
  return helper_dir / ("helper-" + std::to_string(pid) + ".token");
}

std::string write_error_text(const fs::path& path, const tw::Error& error) {
  return "write " + path.string() + ": " + error.report();
}

tw::Result<TokenFile> write_token_file(const fs::path& path, const std::string& token) {
  auto dir = platform::PrivateDir::open(path.parent_path());
  if (!dir) return tw::fail(write_error_text(path, dir.error()));
  // The TokenFile is built only after creation succeeds, so a failed attempt does not delete a
  // file already at that path.
  if (auto made = platform::create_exclusive_file(*dir, path.filename().string(), token); !made) {
    return tw::fail(write_error_text(path, made.error()));
  }
  return TokenFile(path);
}

bool tokens_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // A differing bit stays set in diff, so no early exit is needed.
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

}  // namespace tarnwell::vpn
