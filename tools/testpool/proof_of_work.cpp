/*
 * Recomputes the hash chain for a given input and nonce, one pass after another, with a single
 * BLAKE3 hasher that is reset for every pass.
 */
#include "testpool/proof_of_work.hpp"

#include <algorithm>

#include "blake3.h"

namespace varnholt::testpool {

Hash work_chain(const Hash& mining_input, std::uint64_t nonce) {
    std::uint8_t seed[HASH_BYTES + 8];
    std::copy(mining_input.begin(), mining_input.end(), seed);
    // Least significant byte first on any platform: nonce 258 is stored as 2, 1 and six zeros.
    for (int i = 0; i < 8; ++i)
        seed[HASH_BYTES + i] = static_cast<std::uint8_t>(nonce >> (8 * i));

    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, seed, sizeof seed);
    Hash hash;
    blake3_hasher_finalize(&hasher, hash.data(), hash.size());
    for (std::uint32_t round = 0; round < CHAIN_ROUNDS; ++round) {
        blake3_hasher_init(&hasher);
        blake3_hasher_update(&hasher, hash.data(), hash.size());
        blake3_hasher_finalize(&hasher, hash.data(), hash.size());
    }
    return hash;
}

}  // namespace varnholt::testpool
