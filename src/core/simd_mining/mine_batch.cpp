#include "core/simd_mining/mine_batch.hpp"

#include <string>

#include "core/fatal/fatal_error.hpp"
#include "core/simd_mining/mining_tier.hpp"

namespace varnholt {

std::size_t batch_size() {
    return tier_batch_size(mining_tier());
}

namespace detail {

std::vector<PowResult> mine_batch_with_rehashes(const Hash& mining_input,
                                                std::span<const std::uint64_t> nonces,
                                                std::uint64_t rehashes,
                                                const std::atomic<bool>* abandon) {
    const MiningTier tier = mining_tier();
    const std::size_t size = tier_batch_size(tier);
    if (nonces.size() < size) {
        // A caller bug, never a consequence of outside input.
        fail_fatally(Error("assertion failed: nonces.len() >= " + std::to_string(size)));
    }
    return mine_tier_with_rehashes(tier, mining_input, nonces, rehashes, abandon);
}

}  // namespace detail

std::vector<PowResult> mine_batch(const Hash& mining_input, std::span<const std::uint64_t> nonces,
                                  const std::atomic<bool>* abandon) {
    return detail::mine_batch_with_rehashes(mining_input, nonces, POW_ITERATIONS, abandon);
}

}  // namespace varnholt
