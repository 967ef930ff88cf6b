#include "store/sealing.h"

#include "tw/base64.h"
#include "tw/log.h"

namespace tarnwell::store {

std::unique_ptr<platform::Sealer> user_sealer(const std::filesystem::path& dir) {
  return platform::make_user_sealer(dir / "sealing.key", [](const std::filesystem::path& key, const tw::Error& why) {
    TW_WARN("tarnwell::store", "sealing key {} was damaged ({}); made a new one, so saved credentials are gone",
            key.filename().string(), why.report());
  });
}

std::optional<std::string> seal_text(platform::Sealer& sealer, std::string_view plain) {
  auto sealed = sealer.seal(plain);
  if (!sealed) return std::nullopt;
  return tw::base64::encode(*sealed);
}

std::optional<std::string> unseal_text(platform::Sealer& sealer, std::string_view stored) {
  auto bytes = tw::base64::decode(stored);
  if (!bytes) return std::string(stored);
  auto plain = sealer.unseal(*bytes);
  if (plain) return *plain;
  if (sealer.is_sealed_form(*bytes)) return std::nullopt;
  return std::string(stored);
}

}  // namespace tarnwell::store
