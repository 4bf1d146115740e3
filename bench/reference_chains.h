#ifndef VARNHOLT_BENCH_REFERENCE_CHAINS_H
#define VARNHOLT_BENCH_REFERENCE_CHAINS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Chains of single-block compressions through the official library's own
// vector kernel, each round's outputs the next round's inputs: eight at once
// with AVX2 on x86-64 (requires AVX2), four with NEON on 64-bit ARM. Returns
// a byte of the final state so the work is not elided.
uint8_t reference_vector_chain(uint64_t rounds);

// How many chains reference_vector_chain runs side by side.
unsigned reference_vector_lanes(void);

// One chain through the library's general hasher (init, update, finalize per hash).
uint8_t reference_general_hasher_chain(uint64_t hashes);

#ifdef __cplusplus
}
#endif

#endif
