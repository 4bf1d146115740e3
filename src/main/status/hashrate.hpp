#pragma once

#include <cstdint>

namespace varnholt {

// Nonces per second over `elapsed_seconds` (at least a microsecond), rounded
// half away from zero and saturated to the u64 range.
[[nodiscard]] std::uint64_t hashrate(std::uint64_t nonces, double elapsed_seconds);

}  // namespace varnholt
