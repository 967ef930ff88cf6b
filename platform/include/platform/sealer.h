#pragma once
// Sealing of secrets for the current user, in place of the system's per-user data
// protection: only the same user on the same machine can unseal what was sealed.

#include <filesystem>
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
};

// AES-256-GCM under a random per-user key kept in `key_file` (created once, mode 0600,
// never through a link). The sealed form is nonce (12 bytes), ciphertext, tag (16 bytes).
std::unique_ptr<Sealer> make_user_sealer(std::filesystem::path key_file);

// For tests: a reversible sealer with no key, and one whose every call fails.
std::unique_ptr<Sealer> make_fake_sealer();
std::unique_ptr<Sealer> make_failing_sealer();

}  // namespace platform
