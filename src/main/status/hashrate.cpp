/*
 * Divides a nonce count by a time and keeps the result within what the integer type can hold.
 */
#include "main/status/hashrate.hpp"

#include <cmath>
#include <limits>

namespace varnholt {

std::uint64_t hashrate(std::uint64_t nonces, double elapsed_seconds) {
    // Written as a negation so that NaN is caught too; 5 nonces in 0 s give 5000000.
    if (!(elapsed_seconds >= 0.000001))
        elapsed_seconds = 0.000001;
    const double rate = std::round(static_cast<double>(nonces) / elapsed_seconds);
    if (std::isnan(rate) || rate <= 0.0)
        return 0;
    // 2^64 is exactly representable; anything at or above it saturates.
    if (rate >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rate);
}

}  // namespace varnholt
