#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace varnholt {

// The q-quantile (0 < q < 1) of the times counted bucket by bucket (not
// summed up; one more than `bounds`, the last above every bound), in the
// bounds' unit, estimated as Prometheus' histogram_quantile() does, so that
// /summary and a dashboard agree: linearly within the bucket where the rank
// falls, from 0 below the first bound; a rank above every bound is the
// highest bound. Nothing when no time is counted.
[[nodiscard]] std::optional<double> bucket_quantile(std::span<const std::int64_t> bounds,
                                                    std::span<const std::uint64_t> in_bucket,
                                                    double q);

}  // namespace varnholt
