#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/simd_mining/pow_types.hpp"
#include "core/types/hash.hpp"

namespace varnholt {

enum class FoundKind { Block, Share };

// A hit of the nonce search: a block or a share, its final hash and nonce.
struct Found {
    FoundKind kind = FoundKind::Share;
    Hash hash{};
    std::uint64_t nonce = 0;

    friend bool operator==(const Found&, const Found&) = default;
};

// A block when the hash meets the block target, else a share when it meets
// the share target, else nothing.
[[nodiscard]] std::optional<FoundKind> classify(const Hash& hash, const Hash& block_target,
                                                const std::optional<Hash>& share_target);

// The chance that one nonce of a job is each kind of hit, as classify
// tells them apart: a block below the block target, a share at or above it
// and below the share target (none without one, or with one not above the
// block target).
struct HitChances {
    double share = 0.0;
    double block = 0.0;
};
[[nodiscard]] HitChances hit_chances(const Hash& block_target,
                                     const std::optional<Hash>& share_target);

// Every hit among one batch's results, in nonce order.
[[nodiscard]] std::vector<Found> hits_in(std::span<const PowResult> results,
                                         const Hash& block_target,
                                         const std::optional<Hash>& share_target);

}  // namespace varnholt
