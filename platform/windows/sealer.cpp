// Sealing through the system's data protection (DPAPI) in user scope: the system keeps
// the key with the user's profile, so only the same user on the same machine unseals.
// The key file of the interface has no use here; DPAPI needs none.
#include "platform/sealer.h"

#include <windows.h>
#include <dpapi.h>

#include <cstdint>

#include "file_support.h"

namespace platform {
namespace {

// A DPAPI blob opens with its version (1), the provider's GUID, the master key's version
// (1), the master key's GUID, flags and the length of a description that follows. The
// provider GUID is the system's own choice (Wine writes another than Windows), so only the
// layout is checked.
constexpr std::size_t kHeaderSize = 48;

std::uint32_t le32(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

DATA_BLOB blob_of(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

std::string take(DATA_BLOB& out) {
  std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
  ::SecureZeroMemory(out.pbData, out.cbData);
  ::LocalFree(out.pbData);
  return bytes;
}

class DpapiSealer final : public Sealer {
 public:
  tw::Result<std::string> seal(std::string_view plain) override {
    if (plain.size() > 0x7fffffff) return tw::fail("seal: value too large");
    DATA_BLOB in = blob_of(plain);
    DATA_BLOB out{};
    // User scope (no CRYPTPROTECT_LOCAL_MACHINE), no entropy, never a prompt.
    if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
      return tw::fail(win::last_error("seal"));
    }
    return take(out);
  }

  tw::Result<std::string> unseal(std::string_view sealed) override {
    if (!is_sealed_form(sealed)) return tw::fail("unseal: not a sealed value");
    DATA_BLOB in = blob_of(sealed);
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
      return tw::fail(win::last_error("unseal: not sealed by this user"));
    }
    return take(out);
  }

  bool is_sealed_form(std::string_view bytes) const override {
    if (bytes.size() < kHeaderSize || le32(bytes, 0) != 1 || le32(bytes, 20) != 1) return false;
    return le32(bytes, 44) <= bytes.size() - kHeaderSize;
  }
};

}  // namespace

std::unique_ptr<Sealer> make_user_sealer(std::filesystem::path, KeyReplaced) { return std::make_unique<DpapiSealer>(); }

}  // namespace platform
