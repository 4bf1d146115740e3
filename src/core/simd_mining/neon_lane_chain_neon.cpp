// Built only for 64-bit ARM, where NEON is part of every processor.

#include "core/simd_mining/lane_io.hpp"
#include "core/simd_mining/neon_lane_chain.hpp"
#include "core/simd_mining/neon_pair_ops.hpp"

namespace varnholt {

namespace detail {

std::optional<std::array<PowResult, NEON_LANES>> mine_neon_lanes_with_rehashes(
    const Hash& mining_input, std::span<const std::uint64_t, NEON_LANES> nonces,
    std::uint64_t rehashes, const std::atomic<bool>* abandon) {
    return lane_io::mine_word_sliced<NeonPairOps>(mining_input, nonces, rehashes, abandon);
}

}  // namespace detail

}  // namespace varnholt
