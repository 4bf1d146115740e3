// Compiled with -mavx2 for this file alone: the rest of the program is built
// for plain x86-64 and reaches this code only after eight_lane_available().

#include "core/simd_mining/avx2_ops.hpp"
#include "core/simd_mining/lane_io.hpp"
#include "core/simd_mining/sixteen_lane_chain.hpp"

// sixteen_lane_rehash_avx2.S, written by scripts/generate_avx2_chain.py:
// `count` chained re-hashes of sixteen lanes in place, word j of lane k at
// words[j][k] (64-byte aligned), lanes 0-7 and 8-15 one vector each.
extern "C" void varnholt_avx2_rehash16(std::uint32_t words[8][16], std::uint64_t count);

namespace varnholt {

namespace detail {

std::optional<std::array<PowResult, SIXTEEN_LANES>> mine_sixteen_lanes_with_rehashes(
    const Hash& mining_input, std::span<const std::uint64_t, SIXTEEN_LANES> nonces,
    std::uint64_t rehashes, const std::atomic<bool>* abandon) {
    constexpr std::size_t GROUP = SIXTEEN_LANES / 2;
    alignas(64) std::uint32_t words[8][SIXTEEN_LANES];
    for (std::size_t group = 0; group < 2; ++group) {
        const auto first = lane_io::first_message<Avx2Ops>(
            mining_input, nonces.subspan(GROUP * group).first<GROUP>());
        Avx2Ops::Vector out[8];
        blake3_rounds::compress_single_block<Avx2Ops>(first, blake3_constants::FIRST_BLOCK_LEN,
                                                      out);
        for (std::size_t j = 0; j < 8; ++j)
            Avx2Ops::store(&words[j][GROUP * group], out[j]);
    }
    if (!blake3_rounds::rehash_in_stretches(rehashes, abandon, [&words](std::uint64_t count) {
            varnholt_avx2_rehash16(words, count);
        }))
        return std::nullopt;
    return lane_io::results_of(nonces, words);
}

}  // namespace detail

}  // namespace varnholt
