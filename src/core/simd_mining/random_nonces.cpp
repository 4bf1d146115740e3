#include "core/simd_mining/random_nonces.hpp"

#include <sodium.h>

#include "core/fatal/fatal_error.hpp"

namespace varnholt {

void prepare_random_nonces() {
    if (sodium_init() < 0) {
        // Without a secure generator the miner must not draw nonces at all.
        fail_fatally(Error("failed to initialise the random number generator"));
    }
}

void draw_random_nonces(std::span<std::uint64_t> nonces) {
    // One system call per batch: negligible beside a batch's hashing.
    randombytes_buf(nonces.data(), nonces.size_bytes());
}

}  // namespace varnholt
