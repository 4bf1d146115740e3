#pragma once

#include <cstdint>

#include "core/types/hash.hpp"

namespace varnholt {

// Re-hashes after the first hash of (mining input, nonce).
inline constexpr std::uint64_t POW_ITERATIONS = 1'000'000;

// One nonce's proof of work: the nonce and the last hash of its chain.
struct PowResult {
    std::uint64_t nonce = 0;
    Hash hash{};

    friend bool operator==(const PowResult&, const PowResult&) = default;
};

}  // namespace varnholt
