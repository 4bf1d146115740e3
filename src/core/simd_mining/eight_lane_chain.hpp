#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "core/simd_mining/pow_types.hpp"
#include "core/types/hash.hpp"

namespace varnholt {

inline constexpr std::size_t EIGHT_LANES = 8;

namespace detail {
// Eight independent proof-of-work chains side by side, one per 32-bit lane of
// AVX2 vectors; entry k is (nonce k, pow_hash of nonce k), nothing when
// `abandon` was set before the chains were done. Only call when
// eight_lane_available() is true.
[[nodiscard]] std::optional<std::array<PowResult, EIGHT_LANES>> mine_eight_lanes_with_rehashes(
    const Hash& mining_input, std::span<const std::uint64_t, EIGHT_LANES> nonces,
    std::uint64_t rehashes, const std::atomic<bool>* abandon = nullptr);
}  // namespace detail

}  // namespace varnholt
