#pragma once

#include <cstdint>
#include <string_view>

#include "core/types/hash.hpp"
#include "core/types/result.hpp"

namespace varnholt::testpool {

// floor(2^256 / divisor) as 32 big-endian bytes: on average one hash in
// `divisor` falls below it. A divisor of 0 or 1 gives the all-ones target.
[[nodiscard]] Hash target_for_one_in(std::uint32_t divisor);

// Exactly 64 hex digits, byte 0 first.
[[nodiscard]] Result<Hash> parse_target(std::string_view text);

// Strictly below, both read as 256-bit big-endian numbers.
[[nodiscard]] bool meets_target(const Hash& hash, const Hash& target);

}  // namespace varnholt::testpool
