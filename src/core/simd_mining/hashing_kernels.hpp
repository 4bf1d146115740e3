#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/simd_mining/mining_tier.hpp"
#include "core/simd_mining/pow_types.hpp"
#include "core/types/hash.hpp"

namespace varnholt {

// Hashes the first `lanes` nonces of a batch, `rehashes` re-hashes each, and
// returns one PowResult per nonce in nonce order; nothing when `abandon` was
// set before the chains were done.
using KernelEntry = std::vector<PowResult> (*)(const Hash& mining_input,
                                               std::span<const std::uint64_t> nonces,
                                               std::uint64_t rehashes,
                                               const std::atomic<bool>* abandon);

// One way of hashing a batch: `lanes` proof-of-work chains side by side.
struct HashingKernel {
    std::string_view name;
    // The instruction-set extensions it needs; only called where the tier is
    // supported.
    MiningTier tier;
    std::size_t lanes;
    KernelEntry entry;
    // The kernel it was written to outrun, which it is measured against:
    // within its tier the kernel it stands in front of, else the scalar chain
    // (empty for the scalar chain itself).
    std::string_view reference;
    // False for a kernel that is built and tested but never mined with.
    bool mines;
};

// Every kernel of this build, in the order the miner prefers them: the widest
// tier first, within a tier the fastest first, the scalar chain last.
[[nodiscard]] std::span<const HashingKernel> hashing_kernels();

// The table's kernel of that name; nullptr when there is none.
[[nodiscard]] const HashingKernel* find_kernel(std::string_view name);

// The scalar chain: every processor's kernel, the oracle of the others.
[[nodiscard]] const HashingKernel& scalar_kernel();

}  // namespace varnholt
