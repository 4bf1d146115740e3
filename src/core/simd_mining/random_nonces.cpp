#include "core/simd_mining/random_nonces.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace varnholt {

void prepare_random_nonces() {
    if (sodium_init() < 0) {
        // Without a secure generator the miner must not draw nonces at all.
        std::fputs("failed to initialise the random number generator\n", stderr);
        std::abort();
    }
}

void draw_random_nonces(std::span<std::uint64_t> nonces) {
    // One system call per batch: negligible beside a batch's hashing.
    randombytes_buf(nonces.data(), nonces.size_bytes());
}

}  // namespace varnholt
