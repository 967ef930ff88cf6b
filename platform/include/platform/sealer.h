#pragma once
// Sealing of secrets for the current user, in place of the system's per-user data
// protection: only the same user on the same machine can unseal what was sealed.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tw/result.h"

namespace platform {

class Sealer {
 public:
  virtual ~Sealer() = default;
  virtual tw::Result<std::string> seal(std::string_view plain) = 0;
  virtual tw::Result<std::string> unseal(std::string_view sealed) = 0;
  // True when `bytes` have the form of a sealed value, whether or not this sealer can
  // unseal them (a value sealed under a key since replaced).
  virtual bool is_sealed_form(std::string_view bytes) const = 0;
};

// Called when a damaged key file (too short or too long) is replaced by a new key, with the
// key file and what was wrong with it.
using KeyReplaced = std::function<void(const std::filesystem::path& key_file, const tw::Error& why)>;

// AES-256-GCM under a random per-user key kept in `key_file`. The key's folder is a
// private folder of the user (platform/private_dirs.h); the key is written whole to a
// temporary name and renamed into place, mode 0600. A key file that is a link, not a
// regular file, or another user's is refused, and so is one that cannot be opened or read
// (the error is returned and the file left as it is); one of the wrong length is replaced
// by a new key (reported through `replaced`). The sealed form is a 4-byte mark,
// the nonce (12 bytes), the ciphertext and the tag (16 bytes).
std::unique_ptr<Sealer> make_user_sealer(std::filesystem::path key_file, KeyReplaced replaced = {});

}  // namespace platform
