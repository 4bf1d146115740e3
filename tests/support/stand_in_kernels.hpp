#pragma once

// Stand-ins for kernels, in the scalar tier so that every processor runs
// them: the scalar chain, and the scalar chain with one fault each.
#include <atomic>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/simd_mining/hashing_kernels.hpp"
#include "core/simd_mining/mining_tier.hpp"

namespace varnholt::test::stand_in {

inline std::vector<PowResult> right(const Hash& input, std::span<const std::uint64_t> nonces,
                                    std::uint64_t rehashes, const std::atomic<bool>* abandon) {
    return scalar_kernel().entry(input, nonces, rehashes, abandon);
}

inline std::vector<PowResult> one_bit_off(const Hash& input, std::span<const std::uint64_t> nonces,
                                          std::uint64_t rehashes,
                                          const std::atomic<bool>* abandon) {
    std::vector<PowResult> results = right(input, nonces, rehashes, abandon);
    results.back().hash[31] ^= 0x80;
    return results;
}

inline std::vector<PowResult> a_lane_short(const Hash& input, std::span<const std::uint64_t> nonces,
                                           std::uint64_t rehashes,
                                           const std::atomic<bool>* abandon) {
    std::vector<PowResult> results = right(input, nonces, rehashes, abandon);
    results.pop_back();
    return results;
}

inline std::vector<PowResult> lanes_swapped(const Hash& input,
                                            std::span<const std::uint64_t> nonces,
                                            std::uint64_t rehashes,
                                            const std::atomic<bool>* abandon) {
    std::vector<PowResult> results = right(input, nonces, rehashes, abandon);
    std::swap(results[0], results[1]);
    return results;
}

// Right on any chain but one re-hash short of the one asked for.
inline std::vector<PowResult> one_rehash_short(const Hash& input,
                                               std::span<const std::uint64_t> nonces,
                                               std::uint64_t rehashes,
                                               const std::atomic<bool>* abandon) {
    return right(input, nonces, rehashes - 1, abandon);
}

// A tier this processor never supports.
inline MiningTier other_architecture() {
    return tier_supported(MiningTier::Neon) ? MiningTier::Avx512 : MiningTier::Neon;
}

}  // namespace varnholt::test::stand_in
