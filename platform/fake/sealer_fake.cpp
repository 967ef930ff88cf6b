/*
 * Stands in for a key store with two sealers: one that round-trips data through a readable marked
 * form, and one that refuses to seal or unseal.
 */
#include "platform/fake_sealer.h"

namespace platform {
namespace {

// Reverses the bytes behind a marker: enough to tell sealed from plain in tests.
class FakeSealer final : public Sealer {
 public:
  tw::Result<std::string> seal(std::string_view plain) override {
    // "abc" becomes "sealed:cba", which unseal turns back into "abc".
    return "sealed:" + std::string(plain.rbegin(), plain.rend());
  }
  tw::Result<std::string> unseal(std::string_view sealed) override {
    if (!sealed.starts_with("sealed:")) return tw::fail("unseal: not sealed");
    // The length of the marker; a bare marker unseals to an empty string.
    sealed.remove_prefix(7);
    return std::string(sealed.rbegin(), sealed.rend());
  }
  bool is_sealed_form(std::string_view bytes) const override { return bytes.starts_with("sealed:"); }
};

// No bytes count as sealed here, not even those FakeSealer made.
class FailingSealer final : public Sealer {
 public:
  tw::Result<std::string> seal(std::string_view) override { return tw::fail("seal: no key store"); }
  tw::Result<std::string> unseal(std::string_view) override { return tw::fail("unseal: no key store"); }
  bool is_sealed_form(std::string_view) const override { return false; }
};

}  // namespace

std::unique_ptr<Sealer> make_fake_sealer() { return std::make_unique<FakeSealer>(); }
std::unique_ptr<Sealer> make_failing_sealer() { return std::make_unique<FailingSealer>(); }

}  // namespace platform
