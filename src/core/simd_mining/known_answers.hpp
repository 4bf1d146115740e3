#pragma once

#include <cstdint>
#include <span>

#include "core/simd_mining/hashing_kernels.hpp"
#include "core/types/hash.hpp"

namespace varnholt {

// One of the chain's published proof-of-work answers: the final hash of the
// full chain (POW_ITERATIONS re-hashes) for a mining input and a nonce,
// computed with the official BLAKE3 library independently of this code base.
struct PowKnownAnswer {
    Hash input;
    std::uint64_t nonce;
    Hash final_hash;
};

[[nodiscard]] std::span<const PowKnownAnswer> pow_known_answers();

// True when the kernel gives every published answer in every lane of its
// batch (lanes of one input take its nonces in turn, so that a kernel that
// mixes up its lanes fails too); false when this processor cannot run it.
// Costs one full batch of the kernel per input.
[[nodiscard]] bool gives_known_answers(const HashingKernel& kernel);

}  // namespace varnholt
