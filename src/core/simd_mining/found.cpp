#include "core/simd_mining/found.hpp"

#include "core/simd_mining/target.hpp"

namespace varnholt {

std::optional<FoundKind> classify(const Hash& hash, const Hash& block_target,
                                  const std::optional<Hash>& share_target) {
    // The block target goes first, so a hash that meets both targets is reported once, as a block.
    if (meets_target(hash, block_target))
        return FoundKind::Block;
    if (share_target && meets_target(hash, *share_target))
        return FoundKind::Share;
    return std::nullopt;
}

HitChances hit_chances(const Hash& block_target, const std::optional<Hash>& share_target) {
    return {share_target ? chance_between(block_target, *share_target) : 0.0,
            chance_to_meet(block_target)};
}

std::vector<Found> hits_in(std::span<const PowResult> results, const Hash& block_target,
                           const std::optional<Hash>& share_target) {
    std::vector<Found> hits;
    for (const PowResult& result : results) {
        if (const std::optional<FoundKind> kind = classify(result.hash, block_target, share_target))
            hits.push_back(Found{*kind, result.hash, result.nonce});
    }
    return hits;
}

}  // namespace varnholt
