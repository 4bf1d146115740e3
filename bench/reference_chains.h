#ifndef VARNHOLT_BENCH_REFERENCE_CHAINS_H
#define VARNHOLT_BENCH_REFERENCE_CHAINS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Eight chains of single-block compressions through the official library's
// own eight-way AVX2 kernel: each round's outputs are the next round's inputs.
// Requires AVX2. Returns a byte of the final state so the work is not elided.
uint8_t reference_avx2_chain(uint64_t rounds);

// One chain through the library's general hasher (init, update, finalize per hash).
uint8_t reference_general_hasher_chain(uint64_t hashes);

#ifdef __cplusplus
}
#endif

#endif
