#pragma once

// Little-endian word access shared by the chain front ends of every tier.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/types/hash.hpp"

namespace varnholt::lane_io {
namespace {

inline std::uint32_t load_word(const Hash& bytes, std::size_t word) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + 4 * word, sizeof value);  // x86-64 is little-endian
    return value;
}

inline void store_word(Hash& bytes, std::size_t word, std::uint32_t value) {
    std::memcpy(bytes.data() + 4 * word, &value, sizeof value);
}

}  // namespace
}  // namespace varnholt::lane_io
