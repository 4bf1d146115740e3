#pragma once

// The NEON tier's lane operations, for the kernel and for the speed model
// (tools/neon_model). Only for 64-bit ARM; internal linkage like the rounds.

#include <arm_neon.h>

#include <cstdint>

#include "core/simd_mining/neon_lane_chain.hpp"

namespace varnholt {
namespace {

// Two groups of four lanes travel together: every operation is issued for
// both, so one group's instructions fill the latency of the other's chain.
// Word-sliced: element k of group g's vector j is word j of lane 4 g + k.
// Sixteen state words and eight message words of two groups take 48 of the
// 32 registers, so the message words are reloaded as they are needed; a
// third group would spill the state itself.
struct LanePair {
    uint32x4_t a;
    uint32x4_t b;
};

struct NeonPairOps {
    using Vector = LanePair;
    static constexpr bool steps_across_columns = true;
    static Vector add(Vector x, Vector y) { return {vaddq_u32(x.a, y.a), vaddq_u32(x.b, y.b)}; }
    static Vector xor_(Vector x, Vector y) { return {veorq_u32(x.a, y.a), veorq_u32(x.b, y.b)}; }
    template <int N>
    static uint32x4_t rotr1(uint32x4_t x) {
        if constexpr (N == 16) {
            // Swapping the 16-bit halves of each word.
            return vreinterpretq_u32_u16(vrev32q_u16(vreinterpretq_u16_u32(x)));
        } else if constexpr (N == 8) {
            // A byte table lookup within each word.
            static constexpr std::uint8_t ROTATE_8[16] = {1, 2,  3,  0, 5,  6,  7,  4,
                                                          9, 10, 11, 8, 13, 14, 15, 12};
            return vreinterpretq_u32_u8(vqtbl1q_u8(vreinterpretq_u8_u32(x), vld1q_u8(ROTATE_8)));
        } else {
            // The low bits shifted to the top, the rest inserted below them.
            return vsriq_n_u32(vshlq_n_u32(x, 32 - N), x, N);
        }
    }
    template <int N>
    static Vector rotr(Vector x) {
        return {rotr1<N>(x.a), rotr1<N>(x.b)};
    }
    static Vector splat(std::uint32_t x) {
        const uint32x4_t v = vdupq_n_u32(x);
        return {v, v};
    }
    static Vector load(const std::uint32_t* words) {
        return {vld1q_u32(words), vld1q_u32(words + NEON_GROUP_LANES)};
    }
    static void store(std::uint32_t* words, Vector x) {
        vst1q_u32(words, x.a);
        vst1q_u32(words + NEON_GROUP_LANES, x.b);
    }
};

}  // namespace
}  // namespace varnholt
