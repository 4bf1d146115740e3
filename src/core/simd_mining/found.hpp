#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/simd_mining/pow_types.hpp"
#include "core/types/hash.hpp"

namespace varnholt {

enum class FoundKind { Block, Share };

// What a nonce search hands back: a block or a share, its final hash and nonce.
struct Found {
    FoundKind kind = FoundKind::Share;
    Hash hash{};
    std::uint64_t nonce = 0;

    friend bool operator==(const Found&, const Found&) = default;
};

// Tests one batch's results in nonce order against the block target, then the
// share target; the first hit decides, even if a stronger one follows it.
[[nodiscard]] std::optional<Found> first_hit(std::span<const PowResult> results,
                                             const Hash& block_target,
                                             const std::optional<Hash>& share_target);

}  // namespace varnholt
