// Compiled with -mavx512f for this file alone: the rest of the program is
// built for plain x86-64 and reaches this code only after wide_lane_available().

#include <immintrin.h>

#include "core/simd_mining/lane_io.hpp"
#include "core/simd_mining/wide_lane_chain.hpp"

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

}  // namespace detail

}  // namespace varnholt
