#pragma once

#include <array>
#include <cstdint>

namespace varnholt::blake3_constants {

inline constexpr std::array<std::uint32_t, 8> IV = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                                    0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

inline constexpr std::uint32_t CHUNK_START = 1;
inline constexpr std::uint32_t CHUNK_END = 2;
inline constexpr std::uint32_t ROOT = 8;
// Every evaluation of the chain is the only block of the only chunk, and the root.
inline constexpr std::uint32_t SINGLE_BLOCK_FLAGS = CHUNK_START | CHUNK_END | ROOT;

// Message word used by each G input, per round: row 0 is the identity and each
// further row applies the standard permutation to the row before.
inline constexpr std::array<std::array<std::uint8_t, 16>, 7> MSG_SCHEDULE = {{
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8},
    {3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1},
    {10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6},
    {12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4},
    {9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7},
    {11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13},
}};

inline constexpr std::uint32_t FIRST_BLOCK_LEN = 40;    // mining input and nonce
inline constexpr std::uint32_t CHAINED_BLOCK_LEN = 32;  // the previous hash

}  // namespace varnholt::blake3_constants
