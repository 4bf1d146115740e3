/*
 * Times BLAKE3 by chaining digests, in parallel lanes through a vector kernel or singly through
 * the general hasher, so each call must wait for the previous result.
 */
#include "reference_chains.h"

#include <string.h>

#include "blake3.h"
#include "blake3_impl.h"

#if defined(__aarch64__)
#define REFERENCE_LANES 4
#define REFERENCE_HASH_MANY blake3_hash_many_neon
#else
#define REFERENCE_LANES 8
#define REFERENCE_HASH_MANY blake3_hash_many_avx2
#endif

unsigned reference_vector_lanes(void) {
    return REFERENCE_LANES;
}

uint8_t reference_vector_chain(uint64_t rounds) {
    uint8_t blocks[REFERENCE_LANES][BLAKE3_BLOCK_LEN];
    uint8_t out[REFERENCE_LANES * BLAKE3_OUT_LEN];
    const uint8_t* inputs[REFERENCE_LANES];
    memset(blocks, 0, sizeof blocks);
    for (int k = 0; k < REFERENCE_LANES; ++k) {
        /* Byte 32 lies just past the 32-byte digest copied back each round, so the lane number
           survives and keeps the chains distinct. */
        blocks[k][32] = (uint8_t)k;
        inputs[k] = blocks[k];
    }
    for (uint64_t r = 0; r < rounds; ++r) {
        /* One block carrying the start, end and root flags makes each output the complete hash of
           a 64-byte message. */
        REFERENCE_HASH_MANY(inputs, REFERENCE_LANES, 1, IV, 0, false, ROOT, CHUNK_START, CHUNK_END,
                            out);
        for (int k = 0; k < REFERENCE_LANES; ++k)
            memcpy(blocks[k], out + BLAKE3_OUT_LEN * k, BLAKE3_OUT_LEN);
    }
    return out[0];
}

uint8_t reference_general_hasher_chain(uint64_t hashes) {
    uint8_t hash[BLAKE3_OUT_LEN] = {0};
    blake3_hasher hasher;
    for (uint64_t i = 0; i < hashes; ++i) {
        /* A 32-byte input fits one 64-byte block, so each pass costs one compression. */
        blake3_hasher_init(&hasher);
        blake3_hasher_update(&hasher, hash, sizeof hash);
        blake3_hasher_finalize(&hasher, hash, sizeof hash);
    }
    return hash[0];
}
