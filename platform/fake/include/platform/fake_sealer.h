#pragma once
// Tests only: sealers without a key.

#include <memory>

#include "platform/sealer.h"

namespace platform {

// A reversible sealer with no key, and one whose every call fails.
std::unique_ptr<Sealer> make_fake_sealer();
std::unique_ptr<Sealer> make_failing_sealer();

}  // namespace platform
