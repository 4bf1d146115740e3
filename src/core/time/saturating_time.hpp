#pragma once

#include <chrono>
#include <cstdint>

namespace varnholt {

// A count of seconds from the command line may be anything up to 2^64 - 1,
// while the steady clock counts signed nanoseconds and runs out after about
// 292 years. A wait computed by plain arithmetic from such a count wraps
// around into the past and ends at once, so every one goes through these:
// they give the longest wait the clock can hold instead.

using SteadyClock = std::chrono::steady_clock;

// `seconds` as a duration of the steady clock, at most its largest.
[[nodiscard]] constexpr SteadyClock::duration seconds_as_duration(std::uint64_t seconds) {
    using Duration = SteadyClock::duration;
    constexpr auto ticks_per_second = static_cast<std::uint64_t>(
        std::chrono::duration_cast<Duration>(std::chrono::seconds(1)).count());
    constexpr auto longest = static_cast<std::uint64_t>(Duration::max().count());
    if (seconds > longest / ticks_per_second)
        return Duration::max();
    return Duration(static_cast<Duration::rep>(seconds * ticks_per_second));
}

// The time `wait` after `now`, at most the last time the clock can show; a
// wait below zero is none.
[[nodiscard]] constexpr SteadyClock::time_point deadline_after(SteadyClock::time_point now,
                                                               SteadyClock::duration wait) {
    if (wait <= SteadyClock::duration::zero())
        return now;
    if (now.time_since_epoch() > SteadyClock::duration::max() - wait)
        return SteadyClock::time_point::max();
    return now + wait;
}

}  // namespace varnholt
