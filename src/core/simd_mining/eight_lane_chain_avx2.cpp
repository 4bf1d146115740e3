// Compiled with -mavx2 for this file alone: the rest of the program is built
// for plain x86-64 and reaches this code only after eight_lane_available().

#include <immintrin.h>

#include "core/simd_mining/blake3_rounds.hpp"
#include "core/simd_mining/eight_lane_chain.hpp"
#include "core/simd_mining/lane_io.hpp"

namespace varnholt {
namespace {

// Word-sliced: vector j holds word j of all eight lanes, lane k in element k.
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
};

// The standard BLAKE3 compression of all eight lanes in one instruction
// stream: chaining value IV, counter 0, single-block flags, block_len alike in
// every lane. Message words are read by index, never moved.
template <class Message>
VARNHOLT_ALWAYS_INLINE void compress_eight(const Message& m, std::uint32_t block_len,
                                           __m256i* out) {
    blake3_rounds::compress_single_block<Avx2Ops>(m, block_len, out);
}

}  // namespace

namespace detail {

std::array<PowResult, EIGHT_LANES> mine_eight_lanes_with_rehashes(
    const Hash& mining_input, std::span<const std::uint64_t, EIGHT_LANES> nonces,
    std::uint64_t rehashes) {
    alignas(32) std::uint32_t low[EIGHT_LANES];
    alignas(32) std::uint32_t high[EIGHT_LANES];
    for (std::size_t k = 0; k < EIGHT_LANES; ++k) {
        low[k] = static_cast<std::uint32_t>(nonces[k]);
        high[k] = static_cast<std::uint32_t>(nonces[k] >> 32);
    }

    blake3_rounds::FirstMessage<Avx2Ops> first;
    for (std::size_t j = 0; j < 8; ++j)
        first.input[j] = Avx2Ops::splat(lane_io::load_word(mining_input, j));
    first.nonce_low = _mm256_load_si256(reinterpret_cast<const __m256i*>(low));
    first.nonce_high = _mm256_load_si256(reinterpret_cast<const __m256i*>(high));

    // The previous hashes stay word-sliced in registers as the next message.
    blake3_rounds::ChainedMessage<Avx2Ops> chained;
    compress_eight(first, blake3_constants::FIRST_BLOCK_LEN, chained.w);
    for (std::uint64_t i = 0; i < rehashes; ++i) {
        compress_eight(chained, blake3_constants::CHAINED_BLOCK_LEN, chained.w);
    }
    const __m256i* out = chained.w;

    // Transpose back: lane k's hash is word k of o0..o7.
    alignas(32) std::uint32_t words[8][EIGHT_LANES];
    for (std::size_t j = 0; j < 8; ++j)
        _mm256_store_si256(reinterpret_cast<__m256i*>(words[j]), out[j]);
    std::array<PowResult, EIGHT_LANES> results;
    for (std::size_t k = 0; k < EIGHT_LANES; ++k) {
        results[k].nonce = nonces[k];
        for (std::size_t j = 0; j < 8; ++j)
            lane_io::store_word(results[k].hash, j, words[j][k]);
    }
    return results;
}

}  // namespace detail

std::array<PowResult, EIGHT_LANES> mine_eight_lanes(
    const Hash& mining_input, std::span<const std::uint64_t, EIGHT_LANES> nonces) {
    return detail::mine_eight_lanes_with_rehashes(mining_input, nonces, POW_ITERATIONS);
}

}  // namespace varnholt
