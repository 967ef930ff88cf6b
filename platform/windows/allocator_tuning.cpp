#include "platform/allocator_tuning.h"

namespace platform {

// The Windows heap has no per-thread caches to turn off.
const char* burst_allocator_tunable() { return ""; }

void tune_allocator_for_bursts(char**) {}

}  // namespace platform
