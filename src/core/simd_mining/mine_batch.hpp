#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/simd_mining/pow_types.hpp"
#include "core/types/hash.hpp"

namespace varnholt {

inline constexpr std::size_t SCALAR_BATCH_SIZE = 4;

// Nonces hashed per call of mine_batch: the lanes of the kernel the miner
// chose (kernel_choice.hpp), 32 with AVX-512, 16 with AVX2 (8 with its
// fallback kernel), 8 with NEON, else 4.
[[nodiscard]] std::size_t batch_size();

// Hashes the first batch_size() nonces and returns one PowResult per nonce,
// in nonce order, each equal to pow_hash of that nonce; nothing when
// `abandon` (the miner's stop) was set before the chains were done.
[[nodiscard]] std::vector<PowResult> mine_batch(const Hash& mining_input,
                                                std::span<const std::uint64_t> nonces,
                                                const std::atomic<bool>* abandon = nullptr);

namespace detail {
[[nodiscard]] std::vector<PowResult> mine_batch_with_rehashes(
    const Hash& mining_input, std::span<const std::uint64_t> nonces, std::uint64_t rehashes,
    const std::atomic<bool>* abandon = nullptr);
}  // namespace detail

}  // namespace varnholt
