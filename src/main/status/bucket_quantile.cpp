#include "main/status/bucket_quantile.hpp"

#include <numeric>

namespace varnholt {

std::optional<double> bucket_quantile(std::span<const std::int64_t> bounds,
                                      std::span<const std::uint64_t> in_bucket, double q) {
    const std::span<const std::uint64_t> counted = in_bucket.first(bounds.size() + 1);
    const std::uint64_t total = std::accumulate(counted.begin(), counted.end(), std::uint64_t{0});
    if (total == 0)
        return std::nullopt;
    const double rank = q * static_cast<double>(total);
    std::uint64_t below = 0;
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        const std::uint64_t up_to = below + counted[i];
        // Every bucket before held fewer than the rank, so this one holds
        // times and the division has a divisor.
        if (static_cast<double>(up_to) >= rank) {
            const double lower = i == 0 ? 0.0 : static_cast<double>(bounds[i - 1]);
            const double upper = static_cast<double>(bounds[i]);
            return lower + (upper - lower) * (rank - static_cast<double>(below)) /
                               static_cast<double>(counted[i]);
        }
        below = up_to;
    }
    return static_cast<double>(bounds.back());
}

}  // namespace varnholt
