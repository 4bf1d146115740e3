#pragma once

// The BLAKE3 compression of one single-block chunk, written once over a lane
// type so that the scalar chain and every vector tier share the same rounds.
// A tier supplies `Ops` (add, xor, the four rotations, splat) for its vector
// type. Everything here has internal linkage on purpose: each tier's
// translation unit is compiled for its own instruction set, and no inline
// function may be merged across them by the linker.
//
// The message is any type with `template <std::size_t I> V word() const`.
// A message whose words 8..15 are compile-time zeros lets the compiler drop
// those additions, which is what the 1,000,000 chained re-hashes look like.

#include <cstddef>
#include <cstdint>

#include "core/simd_mining/blake3_constants.hpp"

#define VARNHOLT_ALWAYS_INLINE inline __attribute__((always_inline))

namespace varnholt::blake3_rounds {
namespace {

template <class Ops, class V>
VARNHOLT_ALWAYS_INLINE void g(V& a, V& b, V& c, V& d, V mx, V my) {
    a = Ops::add(Ops::add(a, b), mx);
    d = Ops::rotr16(Ops::xor_(d, a));
    c = Ops::add(c, d);
    b = Ops::rotr12(Ops::xor_(b, c));
    a = Ops::add(Ops::add(a, b), my);
    d = Ops::rotr8(Ops::xor_(d, a));
    c = Ops::add(c, d);
    b = Ops::rotr7(Ops::xor_(b, c));
}

template <class V>
struct CompressionState {
    V s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15;
};

template <class Ops, std::size_t R, class Message, class V>
VARNHOLT_ALWAYS_INLINE void round(CompressionState<V>& st, const Message& m) {
    constexpr auto& S = blake3_constants::MSG_SCHEDULE[R];
    // Columns.
    g<Ops>(st.s0, st.s4, st.s8, st.s12, m.template word<S[0]>(), m.template word<S[1]>());
    g<Ops>(st.s1, st.s5, st.s9, st.s13, m.template word<S[2]>(), m.template word<S[3]>());
    g<Ops>(st.s2, st.s6, st.s10, st.s14, m.template word<S[4]>(), m.template word<S[5]>());
    g<Ops>(st.s3, st.s7, st.s11, st.s15, m.template word<S[6]>(), m.template word<S[7]>());
    // Diagonals.
    g<Ops>(st.s0, st.s5, st.s10, st.s15, m.template word<S[8]>(), m.template word<S[9]>());
    g<Ops>(st.s1, st.s6, st.s11, st.s12, m.template word<S[10]>(), m.template word<S[11]>());
    g<Ops>(st.s2, st.s7, st.s8, st.s13, m.template word<S[12]>(), m.template word<S[13]>());
    g<Ops>(st.s3, st.s4, st.s9, st.s14, m.template word<S[14]>(), m.template word<S[15]>());
}

// Output words 0..7 of the compression with the IV as chaining value, counter
// 0 and the single-block flags; written to out[0..7].
template <class Ops, class Message, class V = typename Ops::Vector>
VARNHOLT_ALWAYS_INLINE void compress_single_block(const Message& m, std::uint32_t block_len,
                                                  V* out) {
    using blake3_constants::IV;
    CompressionState<V> st{Ops::splat(IV[0]),     Ops::splat(IV[1]),
                           Ops::splat(IV[2]),     Ops::splat(IV[3]),
                           Ops::splat(IV[4]),     Ops::splat(IV[5]),
                           Ops::splat(IV[6]),     Ops::splat(IV[7]),
                           Ops::splat(IV[0]),     Ops::splat(IV[1]),
                           Ops::splat(IV[2]),     Ops::splat(IV[3]),
                           Ops::splat(0),         Ops::splat(0),
                           Ops::splat(block_len), Ops::splat(blake3_constants::SINGLE_BLOCK_FLAGS)};
    round<Ops, 0>(st, m);
    round<Ops, 1>(st, m);
    round<Ops, 2>(st, m);
    round<Ops, 3>(st, m);
    round<Ops, 4>(st, m);
    round<Ops, 5>(st, m);
    round<Ops, 6>(st, m);
    out[0] = Ops::xor_(st.s0, st.s8);
    out[1] = Ops::xor_(st.s1, st.s9);
    out[2] = Ops::xor_(st.s2, st.s10);
    out[3] = Ops::xor_(st.s3, st.s11);
    out[4] = Ops::xor_(st.s4, st.s12);
    out[5] = Ops::xor_(st.s5, st.s13);
    out[6] = Ops::xor_(st.s6, st.s14);
    out[7] = Ops::xor_(st.s7, st.s15);
}

// All sixteen message words held in lanes (the first, 40-byte evaluation).
template <class V>
struct FullMessage {
    V w[16];
    template <std::size_t I>
    VARNHOLT_ALWAYS_INLINE V word() const {
        return w[I];
    }
};

// Words 0..7 hold the previous hash; words 8..15 are zero in every lane.
template <class Ops, class V = typename Ops::Vector>
struct ChainedMessage {
    V w[8];
    template <std::size_t I>
    VARNHOLT_ALWAYS_INLINE V word() const {
        if constexpr (I < 8) {
            return w[I];
        } else {
            return Ops::splat(0);
        }
    }
};

// The first evaluation: the mining input in words 0..7, the nonce's low and
// high halves in words 8 and 9 (its little-endian bytes), zeros after that.
template <class Ops, class V = typename Ops::Vector>
struct FirstMessage {
    V input[8];
    V nonce_low;
    V nonce_high;
    template <std::size_t I>
    VARNHOLT_ALWAYS_INLINE V word() const {
        if constexpr (I < 8) {
            return input[I];
        } else if constexpr (I == 8) {
            return nonce_low;
        } else if constexpr (I == 9) {
            return nonce_high;
        } else {
            return Ops::splat(0);
        }
    }
};

// The proof-of-work chain for every lane of V at once: one 40-byte evaluation,
// then `rehashes` evaluations of the previous 32-byte hash. The hash stays in
// registers from one evaluation to the next.
template <class Ops, class V = typename Ops::Vector>
VARNHOLT_ALWAYS_INLINE void hash_chain(const FirstMessage<Ops>& first, std::uint64_t rehashes,
                                       V* out) {
    ChainedMessage<Ops> chained;
    compress_single_block<Ops>(first, blake3_constants::FIRST_BLOCK_LEN, chained.w);
    for (std::uint64_t i = 0; i < rehashes; ++i) {
        compress_single_block<Ops>(chained, blake3_constants::CHAINED_BLOCK_LEN, chained.w);
    }
    for (std::size_t j = 0; j < 8; ++j)
        out[j] = chained.w[j];
}

}  // namespace
}  // namespace varnholt::blake3_rounds
