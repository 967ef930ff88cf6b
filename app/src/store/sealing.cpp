#include "store/sealing.h"

#include "tw/base64.h"

namespace tarnwell::store {

std::unique_ptr<platform::Sealer> user_sealer(const std::filesystem::path& dir) {
  return platform::make_user_sealer(dir / "sealing.key");
}

std::optional<std::string> seal_text(platform::Sealer& sealer, std::string_view plain) {
  auto sealed = sealer.seal(plain);
  if (!sealed) return std::nullopt;
  return tw::base64::encode(*sealed);
}

std::string unseal_text(platform::Sealer& sealer, std::string_view stored) {
  auto bytes = tw::base64::decode(stored);
  if (!bytes) return std::string(stored);
  auto plain = sealer.unseal(*bytes);
  if (!plain) return std::string(stored);
  return *plain;
}

}  // namespace tarnwell::store
