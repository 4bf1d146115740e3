#pragma once

#include <cstdint>

#include "core/types/hash.hpp"

namespace varnholt::testpool {

inline constexpr std::uint32_t CHAIN_ROUNDS = 1'000'000;

// BLAKE3(input || LE64(nonce)), then CHAIN_ROUNDS more BLAKE3 passes over the
// previous 32 bytes. Written plainly (one general hasher, no SIMD lanes) so
// that it checks the miner's fast paths instead of sharing their mistakes.
[[nodiscard]] Hash work_chain(const Hash& mining_input, std::uint64_t nonce);

}  // namespace varnholt::testpool
