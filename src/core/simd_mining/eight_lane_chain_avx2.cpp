// Compiled with -mavx2 for this file alone: the rest of the program is built
// for plain x86-64 and reaches this code only after eight_lane_available().

#include "core/simd_mining/avx2_ops.hpp"
#include "core/simd_mining/eight_lane_chain.hpp"
#include "core/simd_mining/lane_io.hpp"

namespace varnholt {

namespace detail {

std::optional<std::array<PowResult, EIGHT_LANES>> mine_eight_lanes_with_rehashes(
    const Hash& mining_input, std::span<const std::uint64_t, EIGHT_LANES> nonces,
    std::uint64_t rehashes, const std::atomic<bool>* abandon) {
    return lane_io::mine_word_sliced<Avx2Ops>(mining_input, nonces, rehashes, abandon);
}

}  // namespace detail

}  // namespace varnholt
