#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "core/simd_mining/pow_types.hpp"
#include "core/types/hash.hpp"

namespace varnholt {

// Two groups of sixteen lanes, each group one AVX-512 vector per word.
inline constexpr std::size_t WIDE_GROUP_LANES = 16;
inline constexpr std::size_t WIDE_LANES = 2 * WIDE_GROUP_LANES;

namespace detail {
// Thirty-two independent proof-of-work chains; entry k is (nonce k, pow_hash
// of nonce k), nothing when `abandon` was set before the chains were done.
// Only call when wide_lane_available() is true.
[[nodiscard]] std::optional<std::array<PowResult, WIDE_LANES>> mine_wide_lanes_with_rehashes(
    const Hash& mining_input, std::span<const std::uint64_t, WIDE_LANES> nonces,
    std::uint64_t rehashes, const std::atomic<bool>* abandon = nullptr);
// The same, the first evaluation in intrinsics and the re-hashes in
// generated assembly that keeps every state word of both groups in a
// register of its own.
[[nodiscard]] std::optional<std::array<PowResult, WIDE_LANES>>
mine_wide_lanes_generated_with_rehashes(const Hash& mining_input,
                                        std::span<const std::uint64_t, WIDE_LANES> nonces,
                                        std::uint64_t rehashes,
                                        const std::atomic<bool>* abandon = nullptr);
}  // namespace detail

}  // namespace varnholt
