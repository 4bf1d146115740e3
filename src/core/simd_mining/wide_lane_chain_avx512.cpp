// Compiled with -mavx512f for this file alone: the rest of the program is
// built for plain x86-64 and reaches this code only after wide_lane_available().

#include <immintrin.h>

#include "core/simd_mining/lane_io.hpp"
#include "core/simd_mining/wide_lane_chain.hpp"

// wide_rehash_avx512.S, written by scripts/generate_avx2_chain.py --kernel
// avx512: `count` chained re-hashes of thirty-two lanes in place, word j of
// lane k at words[j][k] (64-byte aligned), lanes 0-15 and 16-31 one vector
// each. AVX-512F instructions only.
extern "C" void varnholt_avx512_rehash32(std::uint32_t words[8][32], std::uint64_t count);

namespace varnholt {
namespace {

// Two independent groups of sixteen lanes travel together: every operation
// is issued for both, so one group's instructions fill the latency of the
// other's dependency chain. Word-sliced: element k of group g's vector j is
// word j of lane 16 g + k.
struct LanePair {
    __m512i a;
    __m512i b;
};

struct Avx512PairOps {
    using Vector = LanePair;
    static constexpr bool steps_across_columns = true;
    static Vector add(Vector x, Vector y) {
        return {_mm512_add_epi32(x.a, y.a), _mm512_add_epi32(x.b, y.b)};
    }
    static Vector xor_(Vector x, Vector y) {
        return {_mm512_xor_si512(x.a, y.a), _mm512_xor_si512(x.b, y.b)};
    }
    // Native rotations: one instruction each.
    template <int N>
    static Vector rotr(Vector x) {
        return {_mm512_ror_epi32(x.a, N), _mm512_ror_epi32(x.b, N)};
    }
    static Vector splat(std::uint32_t x) {
        const __m512i v = _mm512_set1_epi32(static_cast<int>(x));
        return {v, v};
    }
    static Vector load(const std::uint32_t* words) {
        return {_mm512_load_si512(words), _mm512_load_si512(words + WIDE_GROUP_LANES)};
    }
    static void store(std::uint32_t* words, Vector x) {
        _mm512_store_si512(words, x.a);
        _mm512_store_si512(words + WIDE_GROUP_LANES, x.b);
    }
};

}  // namespace

namespace detail {

std::optional<std::array<PowResult, WIDE_LANES>> mine_wide_lanes_with_rehashes(
    const Hash& mining_input, std::span<const std::uint64_t, WIDE_LANES> nonces,
    std::uint64_t rehashes, const std::atomic<bool>* abandon) {
    return lane_io::mine_word_sliced<Avx512PairOps>(mining_input, nonces, rehashes, abandon);
}

std::optional<std::array<PowResult, WIDE_LANES>> mine_wide_lanes_generated_with_rehashes(
    const Hash& mining_input, std::span<const std::uint64_t, WIDE_LANES> nonces,
    std::uint64_t rehashes, const std::atomic<bool>* abandon) {
    alignas(64) std::uint32_t words[8][WIDE_LANES];
    Avx512PairOps::Vector out[8];
    blake3_rounds::compress_single_block<Avx512PairOps>(
        lane_io::first_message<Avx512PairOps>(mining_input, nonces),
        blake3_constants::FIRST_BLOCK_LEN, out);
    for (std::size_t j = 0; j < 8; ++j)
        Avx512PairOps::store(words[j], out[j]);
    if (!blake3_rounds::rehash_in_stretches(rehashes, abandon, [&words](std::uint64_t count) {
            varnholt_avx512_rehash32(words, count);
        }))
        return std::nullopt;
    return lane_io::results_of(nonces, words);
}

}  // namespace detail

}  // namespace varnholt
