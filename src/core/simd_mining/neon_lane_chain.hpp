#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "core/simd_mining/pow_types.hpp"
#include "core/types/hash.hpp"

namespace varnholt {

// Four 32-bit lanes to a 128-bit register, two such groups side by side.
inline constexpr std::size_t NEON_GROUP_LANES = 4;
inline constexpr std::size_t NEON_LANES = 2 * NEON_GROUP_LANES;

namespace detail {
// Eight independent proof-of-work chains side by side in NEON registers;
// entry k is (nonce k, pow_hash of nonce k), nothing when `abandon` was set
// before the chains were done. Only on 64-bit ARM, where every processor has
// NEON.
[[nodiscard]] std::optional<std::array<PowResult, NEON_LANES>> mine_neon_lanes_with_rehashes(
    const Hash& mining_input, std::span<const std::uint64_t, NEON_LANES> nonces,
    std::uint64_t rehashes, const std::atomic<bool>* abandon = nullptr);
}  // namespace detail

}  // namespace varnholt
