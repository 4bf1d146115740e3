#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace varnholt {

inline constexpr std::size_t SIGNING_SEED_BYTES = 32;

// Copies the program's client signing seed (an Ed25519 secret seed, chosen
// when the program is built) into `out`. The caller wipes its copy after use.
void copy_signing_seed(std::span<std::uint8_t, SIGNING_SEED_BYTES> out);

}  // namespace varnholt
