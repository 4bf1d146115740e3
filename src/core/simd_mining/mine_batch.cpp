#include "core/simd_mining/mine_batch.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/simd_mining/cpu_features.hpp"
#include "core/simd_mining/eight_lane_chain.hpp"
#include "core/simd_mining/scalar_chain.hpp"

namespace varnholt {

std::size_t batch_size() {
    return eight_lane_available() ? EIGHT_LANES : SCALAR_BATCH_SIZE;
}

namespace detail {

std::vector<PowResult> mine_batch_with_rehashes(const Hash& mining_input,
                                                std::span<const std::uint64_t> nonces,
                                                std::uint64_t rehashes) {
    const std::size_t size = batch_size();
    if (nonces.size() < size) {
        // A caller bug, never a consequence of outside input.
        std::fprintf(stderr, "assertion failed: nonces.len() >= %zu\n", size);
        std::abort();
    }
    std::vector<PowResult> results;
    if (size == EIGHT_LANES) {
        const auto lanes =
            mine_eight_lanes_with_rehashes(mining_input, nonces.first<EIGHT_LANES>(), rehashes);
        results.assign(lanes.begin(), lanes.end());
        return results;
    }
    results.reserve(SCALAR_BATCH_SIZE);
    for (std::uint64_t nonce : nonces.first(SCALAR_BATCH_SIZE)) {
        results.push_back({nonce, pow_hash_with_rehashes(mining_input, nonce, rehashes)});
    }
    return results;
}

}  // namespace detail

std::vector<PowResult> mine_batch(const Hash& mining_input, std::span<const std::uint64_t> nonces) {
    return detail::mine_batch_with_rehashes(mining_input, nonces, POW_ITERATIONS);
}

}  // namespace varnholt
