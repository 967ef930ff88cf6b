#pragma once
// The thread-local generator behind Vision's padding lengths and padding bytes. It is
// seeded once per thread from the system's random source; padding needs to be
// unpredictable to an observer, not secret, so a fast generator serves.

#include <cstdint>
#include <span>

namespace tw_proto::vless {

// An unbiased draw in [0, n); n of 0 counts as 1.
std::uint32_t padding_draw(std::uint32_t n);
// Fills `out` with generator bytes.
void padding_fill(std::span<std::uint8_t> out);

}  // namespace tw_proto::vless
