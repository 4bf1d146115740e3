#pragma once

#include <string_view>

namespace varnholt {

// The instruction-set extensions a hashing kernel needs, which name the tier
// the miner reports it under. Within one architecture a later tier is wider;
// a tier of the other architecture is never supported.
enum class MiningTier { Scalar, Neon, Avx2, Avx512 };
inline constexpr MiningTier WIDEST_TIER = MiningTier::Avx512;

// "scalar", "neon", "avx2" or "avx512".
[[nodiscard]] std::string_view tier_name(MiningTier tier);

// True when this processor (and its operating system) can run the tier's
// kernels.
[[nodiscard]] bool tier_supported(MiningTier tier);

}  // namespace varnholt
