#pragma once

#include <vector>

#include "core/simd_mining/mining_tier.hpp"

namespace varnholt::test {

// Every tier this processor supports, for tests that force each in turn.
inline std::vector<MiningTier> supported_tiers() {
    std::vector<MiningTier> tiers;
    for (const MiningTier tier :
         {MiningTier::Scalar, MiningTier::EightLane, MiningTier::Wide, MiningTier::Neon}) {
        if (tier_supported(tier))
            tiers.push_back(tier);
    }
    return tiers;
}

}  // namespace varnholt::test
