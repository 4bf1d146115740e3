#include "core/simd_mining/mining_tier.hpp"

#include "core/simd_mining/cpu_features.hpp"

namespace varnholt {

std::string_view tier_name(MiningTier tier) {
    switch (tier) {
        case MiningTier::Avx512:
            return "avx512";
        case MiningTier::Avx2:
            return "avx2";
        case MiningTier::Neon:
            return "neon";
        case MiningTier::Scalar:
            break;
    }
    return "scalar";
}

bool tier_supported(MiningTier tier) {
    switch (tier) {
        case MiningTier::Avx512:
            return wide_lane_available();
        case MiningTier::Avx2:
            return eight_lane_available();
        case MiningTier::Neon:
            return neon_available();
        case MiningTier::Scalar:
            break;
    }
    return true;
}

}  // namespace varnholt
