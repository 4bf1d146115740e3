/* One step of the same chain through the official BLAKE3 NEON code: four
   single-block inputs hashed at once (message loads and transposes, seven
   rounds, output transposes and stores), between llvm-mca region markers.
   The library's file is compiled here as it stands; compiled to assembly
   only (scripts/neon-model). */

#include "blake3_neon.c"

__attribute__((flatten)) void model_official_step(const uint8_t* const* inputs, uint8_t* out) {
    __asm__ volatile("// LLVM-MCA-BEGIN official" ::: "memory");
    blake3_hash4_neon(inputs, 1, IV, 0, false, 0, CHUNK_START, CHUNK_END | ROOT, out);
    __asm__ volatile("// LLVM-MCA-END official" ::: "memory");
}
