#pragma once

// Little-endian word access, and the chain front end shared by the
// word-sliced kernels.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "core/simd_mining/blake3_rounds.hpp"
#include "core/simd_mining/pow_types.hpp"
#include "core/types/hash.hpp"

namespace varnholt::lane_io {
namespace {

inline std::uint32_t load_word(const Hash& bytes, std::size_t word) {
    std::uint32_t value;
    // Both x86-64 and 64-bit ARM Linux are little-endian.
    std::memcpy(&value, bytes.data() + 4 * word, sizeof value);
    return value;
}

inline void store_word(Hash& bytes, std::size_t word, std::uint32_t value) {
    std::memcpy(bytes.data() + 4 * word, &value, sizeof value);
}

// The first evaluation's message for `Lanes` lanes of a word-sliced kernel:
// the mining input in every lane, each lane's nonce in words 8 and 9.
// Besides the rounds' operations, `Ops` supplies load and store, which move
// one word of all lanes between a 64-byte aligned array and a vector.
template <class Ops, std::size_t Lanes>
blake3_rounds::FirstMessage<Ops> first_message(const Hash& mining_input,
                                               std::span<const std::uint64_t, Lanes> nonces) {
    alignas(64) std::uint32_t low[Lanes];
    alignas(64) std::uint32_t high[Lanes];
    for (std::size_t k = 0; k < Lanes; ++k) {
        low[k] = static_cast<std::uint32_t>(nonces[k]);
        high[k] = static_cast<std::uint32_t>(nonces[k] >> 32);
    }
    blake3_rounds::FirstMessage<Ops> first;
    for (std::size_t j = 0; j < 8; ++j)
        first.input[j] = Ops::splat(load_word(mining_input, j));
    first.nonce_low = Ops::load(low);
    first.nonce_high = Ops::load(high);
    return first;
}

// Word-sliced final hashes (word j of lane k at words[j][k]) as one result
// per nonce.
template <std::size_t Lanes>
std::array<PowResult, Lanes> results_of(std::span<const std::uint64_t, Lanes> nonces,
                                        const std::uint32_t (&words)[8][Lanes]) {
    std::array<PowResult, Lanes> results;
    for (std::size_t k = 0; k < Lanes; ++k) {
        results[k].nonce = nonces[k];
        for (std::size_t j = 0; j < 8; ++j)
            store_word(results[k].hash, j, words[j][k]);
    }
    return results;
}

// The whole proof-of-work chain of every lane of a word-sliced kernel: vector
// j holds word j of all `Lanes` lanes, lane k in element k. Nothing when
// `abandon` was set before the chains were done.
template <class Ops, std::size_t Lanes>
std::optional<std::array<PowResult, Lanes>> mine_word_sliced(
    const Hash& mining_input, std::span<const std::uint64_t, Lanes> nonces, std::uint64_t rehashes,
    const std::atomic<bool>* abandon) {
    // The previous hash stays word-sliced as the next message; words 8..15
    // of every re-hash are compile-time zeros, and their additions disappear.
    typename Ops::Vector out[8];
    if (!blake3_rounds::hash_chain<Ops>(first_message<Ops>(mining_input, nonces), rehashes, abandon,
                                        out))
        return std::nullopt;
    alignas(64) std::uint32_t words[8][Lanes];
    for (std::size_t j = 0; j < 8; ++j)
        Ops::store(words[j], out[j]);
    return results_of(nonces, words);
}

}  // namespace
}  // namespace varnholt::lane_io
