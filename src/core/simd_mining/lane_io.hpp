#pragma once

// Little-endian word access and the word-sliced framing shared by the chain
// front ends of every tier.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/simd_mining/pow_types.hpp"
#include "core/types/hash.hpp"

namespace varnholt::lane_io {
namespace {

inline std::uint32_t load_word(const Hash& bytes, std::size_t word) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + 4 * word, sizeof value);  // x86-64 is little-endian
    return value;
}

inline void store_word(Hash& bytes, std::size_t word, std::uint32_t value) {
    std::memcpy(bytes.data() + 4 * word, &value, sizeof value);
}

// Each nonce's low and high 32-bit halves, lane k in element k: the nonce
// message words of the first evaluation, ready for aligned vector loads.
template <std::size_t Lanes>
struct NonceWords {
    alignas(64) std::uint32_t low[Lanes];
    alignas(64) std::uint32_t high[Lanes];
};

template <std::size_t Lanes>
NonceWords<Lanes> split_nonces(std::span<const std::uint64_t, Lanes> nonces) {
    NonceWords<Lanes> words;
    for (std::size_t k = 0; k < Lanes; ++k) {
        words.low[k] = static_cast<std::uint32_t>(nonces[k]);
        words.high[k] = static_cast<std::uint32_t>(nonces[k] >> 32);
    }
    return words;
}

// The chain's last hashes as the vectors left them: word j of lane k is
// words[j][k]. Aligned for vector stores.
template <std::size_t Lanes>
struct HashWords {
    alignas(64) std::uint32_t words[8][Lanes];
};

template <std::size_t Lanes>
std::array<PowResult, Lanes> results_from_words(std::span<const std::uint64_t, Lanes> nonces,
                                                const HashWords<Lanes>& hashes) {
    std::array<PowResult, Lanes> results;
    for (std::size_t k = 0; k < Lanes; ++k) {
        results[k].nonce = nonces[k];
        for (std::size_t j = 0; j < 8; ++j)
            store_word(results[k].hash, j, hashes.words[j][k]);
    }
    return results;
}

}  // namespace
}  // namespace varnholt::lane_io
