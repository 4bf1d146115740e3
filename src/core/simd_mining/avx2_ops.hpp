#pragma once

// The rounds' operations on AVX2 vectors, for the translation units compiled
// with -mavx2 alone: the rest of the program is built for plain x86-64 and
// reaches them only after eight_lane_available().

#include <immintrin.h>

#include <cstdint>

namespace varnholt {
namespace {

// Word-sliced: vector j holds word j of eight lanes, lane k in element k.
struct Avx2Ops {
    using Vector = __m256i;
    static constexpr bool steps_across_columns = false;
    static Vector add(Vector a, Vector b) { return _mm256_add_epi32(a, b); }
    static Vector xor_(Vector a, Vector b) { return _mm256_xor_si256(a, b); }
    // Rotations by whole bytes are one byte shuffle within each 32-bit lane.
    template <int N>
    static Vector rotr(Vector x) {
        if constexpr (N == 16) {
            const __m256i mask =
                _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1,
                                 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
            return _mm256_shuffle_epi8(x, mask);
        } else if constexpr (N == 8) {
            const __m256i mask =
                _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12, 1, 2, 3, 0,
                                 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12);
            return _mm256_shuffle_epi8(x, mask);
        } else {
            return _mm256_or_si256(_mm256_srli_epi32(x, N), _mm256_slli_epi32(x, 32 - N));
        }
    }
    static Vector splat(std::uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
    static Vector load(const std::uint32_t* words) {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(words));
    }
    static void store(std::uint32_t* words, Vector x) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(words), x);
    }
};

}  // namespace
}  // namespace varnholt
