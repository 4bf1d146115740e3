#include "core/simd_mining/found.hpp"

#include "core/simd_mining/target.hpp"

namespace varnholt {

std::optional<Found> first_hit(std::span<const PowResult> results, const Hash& block_target,
                               const std::optional<Hash>& share_target) {
    for (const PowResult& result : results) {
        if (meets_target(result.hash, block_target)) {
            return Found{FoundKind::Block, result.hash, result.nonce};
        }
        if (share_target && meets_target(result.hash, *share_target)) {
            return Found{FoundKind::Share, result.hash, result.nonce};
        }
    }
    return std::nullopt;
}

}  // namespace varnholt
