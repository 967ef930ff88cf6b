#include "tw_proto/vless/padding_random.h"

#include <array>
#include <cstring>

#include "tw_proto/crypto.h"

namespace tw_proto::vless {
namespace {

// xoshiro256**: small state, fast, good statistical quality.
class Generator {
 public:
  Generator() {
    std::array<std::uint8_t, sizeof(state_)> seed{};
    // An all-zero state would stay zero forever: draw again.
    do {
      crypto::random_bytes(seed);
      std::memcpy(state_.data(), seed.data(), seed.size());
    } while ((state_[0] | state_[1] | state_[2] | state_[3]) == 0);
  }

  std::uint64_t next() {
    const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::array<std::uint64_t, 4> state_{};
};

Generator& generator() {
  thread_local Generator instance;
  return instance;
}

}  // namespace

std::uint32_t padding_draw(std::uint32_t n) {
  if (n <= 1) return 0;
  // Lemire's multiply-and-reject: unbiased without a division in the common case.
  Generator& gen = generator();
  std::uint64_t product = static_cast<std::uint64_t>(static_cast<std::uint32_t>(gen.next() >> 32)) * n;
  std::uint32_t low = static_cast<std::uint32_t>(product);
  if (low < n) {
    const std::uint32_t threshold = static_cast<std::uint32_t>(-n) % n;
    while (low < threshold) {
      product = static_cast<std::uint64_t>(static_cast<std::uint32_t>(gen.next() >> 32)) * n;
      low = static_cast<std::uint32_t>(product);
    }
  }
  return static_cast<std::uint32_t>(product >> 32);
}

void padding_fill(std::span<std::uint8_t> out) {
  Generator& gen = generator();
  std::size_t at = 0;
  while (at + 8 <= out.size()) {
    const std::uint64_t word = gen.next();
    std::memcpy(out.data() + at, &word, 8);
    at += 8;
  }
  if (at < out.size()) {
    const std::uint64_t word = gen.next();
    std::memcpy(out.data() + at, &word, out.size() - at);
  }
}

}  // namespace tw_proto::vless
