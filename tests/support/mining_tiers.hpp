#pragma once

#include <optional>
#include <ostream>
#include <string>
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

// A way the miner can hash: a tier, and for the AVX2 tier one of its kernels.
struct HashingPath {
    MiningTier tier = MiningTier::Scalar;
    std::optional<Avx2Kernel> kernel;

    [[nodiscard]] std::string name() const {
        return std::string(kernel ? avx2_kernel_name(*kernel) : tier_name(tier));
    }
    [[nodiscard]] std::size_t lanes() const {
        return kernel ? avx2_kernel_lanes(*kernel) : tier_batch_size(tier);
    }
};

inline void PrintTo(const HashingPath& path, std::ostream* os) {
    *os << path.name();
}

// Every path this processor can hash with: each supported tier, the AVX2
// tier once per kernel.
inline std::vector<HashingPath> supported_paths() {
    std::vector<HashingPath> paths;
    for (const MiningTier tier : supported_tiers()) {
        if (tier != MiningTier::EightLane) {
            paths.push_back({tier, std::nullopt});
            continue;
        }
        for (const Avx2Kernel kernel : {Avx2Kernel::SixteenLane, Avx2Kernel::EightLane})
            paths.push_back({tier, kernel});
    }
    return paths;
}

// Makes the miner hash with `path` while it lives, then restores its own
// choice, also when the test fails.
class ForcedPath {
  public:
    explicit ForcedPath(const HashingPath& path) {
        forced_ = force_mining_tier(path.tier) && (!path.kernel || force_avx2_kernel(*path.kernel));
    }
    ~ForcedPath() {
        (void)force_mining_tier(tier_before_);
        (void)force_avx2_kernel(kernel_before_);
    }
    ForcedPath(const ForcedPath&) = delete;
    ForcedPath& operator=(const ForcedPath&) = delete;
    [[nodiscard]] bool forced() const { return forced_; }

  private:
    MiningTier tier_before_ = mining_tier();
    Avx2Kernel kernel_before_ = avx2_kernel();
    bool forced_ = false;
};

}  // namespace varnholt::test
