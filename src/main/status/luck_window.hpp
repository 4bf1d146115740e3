#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace varnholt {

// The shares chance promised and those the pool accepted, as totals of the
// run at one moment or as what a stretch of it added.
struct LuckCounts {
    double expected_shares = 0.0;
    std::uint64_t accepted_shares = 0;

    // Accepted over expected, the figure of merit (1 when nothing is lost,
    // luck aside); nothing before any share was to be expected.
    [[nodiscard]] std::optional<double> ratio() const;
};

// The luck of the last hour: the run's totals kept once a minute, so that
// the hour's figures are the totals now less those of an hour ago. Not
// safe from several threads at once: its owner locks.
class LuckWindow {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::minutes SPAN{60};
    static constexpr std::chrono::minutes EVERY{1};

    // Nothing is counted before `start`.
    explicit LuckWindow(Clock::time_point start);

    // The run's totals at `now`, kept when a minute has passed since the
    // last kept.
    void observe(Clock::time_point now, const LuckCounts& totals);

    // What the last hour added to the run's totals (`totals`, at `now`);
    // the whole run while it is younger than an hour.
    [[nodiscard]] LuckCounts over_the_span(Clock::time_point now, const LuckCounts& totals) const;

  private:
    struct Sample {
        Clock::time_point time;
        LuckCounts totals;
    };
    std::deque<Sample> samples_;  // oldest first, one a minute, an hour deep
};

}  // namespace varnholt
