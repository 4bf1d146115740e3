#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

#include "main/status/counts_by.hpp"
#include "main/status/pool_request_families.hpp"

namespace varnholt {

// The time and the end of every request the miner makes to the pool, route
// by route, and where the last minute's figures start. Safe from any thread.
class PoolRequestTimes {
  public:
    using Clock = std::chrono::steady_clock;

    // The reach of the last minute's figures.
    static constexpr std::chrono::seconds WINDOW{60};

    explicit PoolRequestTimes(Clock::time_point start = Clock::now());

    // A request that ended after `took`. A few relaxed atomic adds, never a
    // wait: the senders of shares and blocks call it on their way.
    void record(PoolRoute route, Clock::duration took, AnswerClass answer);

    // Keeps the counts as they stand at `now`: the last minute's figures
    // count from the oldest such mark within the minute, so that a steady
    // beat (the hashrate report's) makes them reach back 50 to 60 s.
    void mark(Clock::time_point now);

    [[nodiscard]] PoolRequestFigures figures(Clock::time_point now) const;

  private:
    using Counts = std::array<RouteRequests, POOL_ROUTES.size()>;

    struct RouteCounters {
        std::array<std::atomic<std::uint64_t>, MOST_BUCKETS> in_bucket{};
        std::atomic<std::uint64_t> sum_micros{0};
        AtomicCountsBy<AnswerClass, ANSWER_CLASSES.size()> answers;
    };
    struct Mark {
        Clock::time_point time;
        Counts counts;
    };

    [[nodiscard]] Counts load() const;

    std::array<RouteCounters, POOL_ROUTES.size()> routes_;
    // Taken by the marks and the figures alone, never by record().
    mutable std::mutex marks_mutex_;
    std::deque<Mark> marks_;  // oldest first
};

}  // namespace varnholt
