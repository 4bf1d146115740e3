#include "reference_chains.h"

#include <string.h>

#include "blake3.h"
#include "blake3_impl.h"

uint8_t reference_avx2_chain(uint64_t rounds) {
    uint8_t blocks[8][BLAKE3_BLOCK_LEN];
    uint8_t out[8 * BLAKE3_OUT_LEN];
    const uint8_t* inputs[8];
    memset(blocks, 0, sizeof blocks);
    for (int k = 0; k < 8; ++k) {
        blocks[k][32] = (uint8_t)k;
        inputs[k] = blocks[k];
    }
    for (uint64_t r = 0; r < rounds; ++r) {
        blake3_hash_many_avx2(inputs, 8, 1, IV, 0, false, ROOT, CHUNK_START, CHUNK_END, out);
        for (int k = 0; k < 8; ++k)
            memcpy(blocks[k], out + BLAKE3_OUT_LEN * k, BLAKE3_OUT_LEN);
    }
    return out[0];
}

uint8_t reference_general_hasher_chain(uint64_t hashes) {
    uint8_t hash[BLAKE3_OUT_LEN] = {0};
    blake3_hasher hasher;
    for (uint64_t i = 0; i < hashes; ++i) {
        blake3_hasher_init(&hasher);
        blake3_hasher_update(&hasher, hash, sizeof hash);
        blake3_hasher_finalize(&hasher, hash, sizeof hash);
    }
    return hash[0];
}
