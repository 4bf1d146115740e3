#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "core/simd_mining/pow_types.hpp"
#include "core/types/hash.hpp"

namespace varnholt {

// Two groups of eight lanes, each group one AVX2 vector per word.
inline constexpr std::size_t SIXTEEN_LANES = 16;

namespace detail {
// Sixteen independent proof-of-work chains, the AVX2 tier's faster kernel:
// the first evaluation in intrinsics, the re-hashes in generated assembly
// that runs both groups together with its registers allocated by hand.
// Entry k is (nonce k, pow_hash of nonce k); nothing when `abandon` was set
// before the chains were done. Only call when eight_lane_available() is true.
[[nodiscard]] std::optional<std::array<PowResult, SIXTEEN_LANES>> mine_sixteen_lanes_with_rehashes(
    const Hash& mining_input, std::span<const std::uint64_t, SIXTEEN_LANES> nonces,
    std::uint64_t rehashes, const std::atomic<bool>* abandon = nullptr);
}  // namespace detail

}  // namespace varnholt
