#pragma once

#include "core/types/hash.hpp"

namespace varnholt {

// True when `hash` is strictly below `target`, both read as 256-bit
// big-endian numbers (byte 0 most significant). Equal is not enough.
[[nodiscard]] bool meets_target(const Hash& hash, const Hash& target);

// The chance that a hash drawn at random lies at or above `from` and below
// `below`, both read as meets_target reads them: (below - from) / 2^256,
// and 0 when `below` is not above `from`.
[[nodiscard]] double chance_between(const Hash& from, const Hash& below);

// The chance that a hash drawn at random meets `target`: target / 2^256.
[[nodiscard]] double chance_to_meet(const Hash& target);

}  // namespace varnholt
