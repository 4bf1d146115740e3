#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace varnholt {

inline constexpr std::size_t HASH_BYTES = 32;

// Mining inputs, final hashes, targets and state roots: 32 bytes, byte 0 first.
using Hash = std::array<std::uint8_t, HASH_BYTES>;

}  // namespace varnholt
