#pragma once

// The BLAKE3 compression of one single-block chunk, written once over a lane
// type so that the scalar chain and every vector kernel share the same rounds.
// A kernel supplies `Ops` (add, xor, rotr<N> for N = 16, 12, 8 and 7, splat,
// and steps_across_columns) for its vector type. Everything here has internal
// linkage on purpose: each kernel's translation unit is compiled for its own
// instruction set, and no inline function may be merged across them by the
// linker.
//
// The message is any type with `template <std::size_t I> V word() const`.
// A message whose words 8..15 are compile-time zeros lets the compiler drop
// those additions, which is what the 1,000,000 chained re-hashes look like.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/simd_mining/blake3_constants.hpp"

#define VARNHOLT_ALWAYS_INLINE inline __attribute__((always_inline))

namespace varnholt::blake3_rounds {
namespace {

template <class V>
struct CompressionState {
    V s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15;
};

// One half of the G function for four independent (a, b, c, d) columns at
// once, each step issued for all four before the next. With every operation
// taking the same latency, four chains side by side (eight in the wide kernel,
// whose vectors carry two groups) keep the pipes busy without relying on the
// out-of-order window to find them. The message word is added to `a` before
// `b`, so only one addition waits for `b`, the value produced last.
template <class Ops, int RotD, int RotB, class V>
VARNHOLT_ALWAYS_INLINE void half_g4(V& a0, V& a1, V& a2, V& a3, V& b0, V& b1, V& b2, V& b3, V& c0,
                                    V& c1, V& c2, V& c3, V& d0, V& d1, V& d2, V& d3, V m0, V m1,
                                    V m2, V m3) {
    a0 = Ops::add(Ops::add(a0, m0), b0);
    a1 = Ops::add(Ops::add(a1, m1), b1);
    a2 = Ops::add(Ops::add(a2, m2), b2);
    a3 = Ops::add(Ops::add(a3, m3), b3);
    d0 = Ops::template rotr<RotD>(Ops::xor_(d0, a0));
    d1 = Ops::template rotr<RotD>(Ops::xor_(d1, a1));
    d2 = Ops::template rotr<RotD>(Ops::xor_(d2, a2));
    d3 = Ops::template rotr<RotD>(Ops::xor_(d3, a3));
    c0 = Ops::add(c0, d0);
    c1 = Ops::add(c1, d1);
    c2 = Ops::add(c2, d2);
    c3 = Ops::add(c3, d3);
    b0 = Ops::template rotr<RotB>(Ops::xor_(b0, c0));
    b1 = Ops::template rotr<RotB>(Ops::xor_(b1, c1));
    b2 = Ops::template rotr<RotB>(Ops::xor_(b2, c2));
    b3 = Ops::template rotr<RotB>(Ops::xor_(b3, c3));
}

template <class Ops, int RotD, int RotB, class V>
VARNHOLT_ALWAYS_INLINE void half_g(V& a, V& b, V& c, V& d, V m) {
    a = Ops::add(Ops::add(a, m), b);
    d = Ops::template rotr<RotD>(Ops::xor_(d, a));
    c = Ops::add(c, d);
    b = Ops::template rotr<RotB>(Ops::xor_(b, c));
}

// G on four columns (or diagonals): message words S[first..first+7] of the
// round's schedule, two per G. A kernel whose registers cannot hold four G's
// working values beside the state (`Ops::steps_across_columns` false) runs
// them one G after the other instead.
template <class Ops, std::size_t R, std::size_t First, class Message, class V>
VARNHOLT_ALWAYS_INLINE void g4(V& a0, V& a1, V& a2, V& a3, V& b0, V& b1, V& b2, V& b3, V& c0, V& c1,
                               V& c2, V& c3, V& d0, V& d1, V& d2, V& d3, const Message& m) {
    constexpr auto& S = blake3_constants::MSG_SCHEDULE[R];
    if constexpr (Ops::steps_across_columns) {
        half_g4<Ops, 16, 12>(a0, a1, a2, a3, b0, b1, b2, b3, c0, c1, c2, c3, d0, d1, d2, d3,
                             m.template word<S[First + 0]>(), m.template word<S[First + 2]>(),
                             m.template word<S[First + 4]>(), m.template word<S[First + 6]>());
        half_g4<Ops, 8, 7>(a0, a1, a2, a3, b0, b1, b2, b3, c0, c1, c2, c3, d0, d1, d2, d3,
                           m.template word<S[First + 1]>(), m.template word<S[First + 3]>(),
                           m.template word<S[First + 5]>(), m.template word<S[First + 7]>());
    } else {
        half_g<Ops, 16, 12>(a0, b0, c0, d0, m.template word<S[First + 0]>());
        half_g<Ops, 8, 7>(a0, b0, c0, d0, m.template word<S[First + 1]>());
        half_g<Ops, 16, 12>(a1, b1, c1, d1, m.template word<S[First + 2]>());
        half_g<Ops, 8, 7>(a1, b1, c1, d1, m.template word<S[First + 3]>());
        half_g<Ops, 16, 12>(a2, b2, c2, d2, m.template word<S[First + 4]>());
        half_g<Ops, 8, 7>(a2, b2, c2, d2, m.template word<S[First + 5]>());
        half_g<Ops, 16, 12>(a3, b3, c3, d3, m.template word<S[First + 6]>());
        half_g<Ops, 8, 7>(a3, b3, c3, d3, m.template word<S[First + 7]>());
    }
}

template <class Ops, std::size_t R, class Message, class V>
VARNHOLT_ALWAYS_INLINE void round(CompressionState<V>& st, const Message& m) {
    // Columns.
    g4<Ops, R, 0>(st.s0, st.s1, st.s2, st.s3, st.s4, st.s5, st.s6, st.s7, st.s8, st.s9, st.s10,
                  st.s11, st.s12, st.s13, st.s14, st.s15, m);
    // Diagonals.
    g4<Ops, R, 8>(st.s0, st.s1, st.s2, st.s3, st.s5, st.s6, st.s7, st.s4, st.s10, st.s11, st.s8,
                  st.s9, st.s15, st.s12, st.s13, st.s14, m);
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

// Re-hashes between two looks at the abandon flag: a fraction of a
// millisecond with every kernel, so that a mining thread starved of processor
// time (the idle scheduling class beside a busy program) still sees the
// stop within its next time slice, and one relaxed load per this many
// compressions, which costs nothing measurable.
inline constexpr std::uint64_t ABANDON_CHECK_REHASHES = 4096;

// Runs `rehash(count)` for `rehashes` re-hashes in all, in stretches of
// ABANDON_CHECK_REHASHES with a look at `abandon` (when given) between two:
// false once it was set, the chain left where it stands.
template <class Rehash>
VARNHOLT_ALWAYS_INLINE bool rehash_in_stretches(std::uint64_t rehashes,
                                                const std::atomic<bool>* abandon,
                                                const Rehash& rehash) {
    for (std::uint64_t done = 0; done < rehashes;) {
        if (done > 0 && abandon != nullptr && abandon->load(std::memory_order_relaxed))
            return false;
        const std::uint64_t stretch = std::min(rehashes - done, ABANDON_CHECK_REHASHES);
        rehash(stretch);
        done += stretch;
    }
    return true;
}

// `count` chained re-hashes of the hash in `chained`. A function of its own,
// working on a local copy, so that the compiler lays out this loop, where
// all the time goes, as it would with nothing around it: folded into the
// stretches of hash_chain the eight-lane kernel lost 16% (a worse register
// allocation), and working on the caller's hash in memory 4%.
template <class Ops>
__attribute__((noinline)) void rehash(ChainedMessage<Ops>& chained, std::uint64_t count) {
    // A local the loop owns, which the compiler may keep in registers.
    ChainedMessage<Ops> hash = chained;
    for (std::uint64_t i = 0; i < count; ++i)
        compress_single_block<Ops>(hash, blake3_constants::CHAINED_BLOCK_LEN, hash.w);
    chained = hash;
}

// The proof-of-work chain for every lane of V at once: one 40-byte evaluation,
// then `rehashes` evaluations of the previous 32-byte hash. The hash stays in
// registers from one evaluation to the next. `abandon`, when given, is looked
// at every ABANDON_CHECK_REHASHES re-hashes: once it is set, the chain ends
// where it stands and false comes back, `out` holding no result.
template <class Ops, class V = typename Ops::Vector>
VARNHOLT_ALWAYS_INLINE bool hash_chain(const FirstMessage<Ops>& first, std::uint64_t rehashes,
                                       const std::atomic<bool>* abandon, V* out) {
    ChainedMessage<Ops> chained;
    compress_single_block<Ops>(first, blake3_constants::FIRST_BLOCK_LEN, chained.w);
    if (!rehash_in_stretches(rehashes, abandon,
                             [&chained](std::uint64_t count) { rehash<Ops>(chained, count); }))
        return false;
    for (std::size_t j = 0; j < 8; ++j)
        out[j] = chained.w[j];
    return true;
}

}  // namespace
}  // namespace varnholt::blake3_rounds
