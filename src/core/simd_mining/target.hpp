#pragma once

#include "core/types/hash.hpp"

namespace varnholt {

// True when `hash` is strictly below `target`, both read as 256-bit
// big-endian numbers (byte 0 most significant). Equal is not enough.
[[nodiscard]] bool meets_target(const Hash& hash, const Hash& target);

}  // namespace varnholt
