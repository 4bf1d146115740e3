#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/simd_mining/pow_types.hpp"
#include "core/types/hash.hpp"

namespace varnholt {

// The hashing kernels: the scalar chain everywhere, then each architecture's
// vector tiers, narrowest first (EightLane and Wide on x86-64, Neon on 64-bit
// ARM). A tier of the other architecture is never supported.
enum class MiningTier { Scalar, EightLane, Wide, Neon };

[[nodiscard]] std::string_view tier_name(MiningTier tier);
[[nodiscard]] std::size_t tier_batch_size(MiningTier tier);

// True when this processor can run the tier at all.
[[nodiscard]] bool tier_supported(MiningTier tier);

// The tier the miner uses: the widest one the processor supports whose
// kernel agrees with the scalar chain. Decided on first use (each SIMD kernel
// runs a short chain against the scalar one; a kernel that disagrees is
// dropped with one line on standard error), then kept for the process.
[[nodiscard]] MiningTier mining_tier();

// Makes the miner use a narrower supported tier, for tests and benchmarks.
// Returns false, changing nothing, for a tier the processor cannot run.
// Not for use while mining threads run.
bool force_mining_tier(MiningTier tier);

namespace detail {
// Hashes the first tier_batch_size(tier) nonces with that tier's kernel;
// nothing when `abandon` was set before the chains were done.
[[nodiscard]] std::vector<PowResult> mine_tier_with_rehashes(
    MiningTier tier, const Hash& mining_input, std::span<const std::uint64_t> nonces,
    std::uint64_t rehashes, const std::atomic<bool>* abandon = nullptr);
}  // namespace detail

// Runs the tier's kernel on a short chain for every lane of one batch and
// compares it with the scalar chain.
[[nodiscard]] bool kernel_agrees_with_scalar(MiningTier tier);

}  // namespace varnholt
