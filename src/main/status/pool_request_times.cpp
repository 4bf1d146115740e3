/*
 * Keeps running counts of pool requests in atomics and gets the last minute's figures by
 * subtracting an earlier copy of those counts from the present ones. Finished requests only add to
 * the live counters, without a lock. A periodic mark queues a copy of them under the mutex, and
 * the figures take the same mutex to pick the copy to count from.
 */
#include "main/status/pool_request_times.hpp"

#include <algorithm>

namespace varnholt {
namespace {

// The first bound not below the time wins, so a time equal to a bound belongs to it: with
// REQUEST_BUCKETS, 5'000 gives 0, 5'001 gives 1, and 30'000'001 gives 12, the slot past the last
// bound.
std::size_t bucket_of(std::span<const std::int64_t> bounds, std::int64_t micros) {
    return static_cast<std::size_t>(std::lower_bound(bounds.begin(), bounds.end(), micros) -
                                    bounds.begin());
}

// The requests counted after `then` up to `now`.
RouteRequests since(const RouteRequests& now, const RouteRequests& then) {
    // The counters only grow, so no unsigned difference wraps as long as `then` was loaded before
    // `now`.
    RouteRequests between;
    for (std::size_t i = 0; i < MOST_BUCKETS; ++i)
        between.in_bucket[i] = now.in_bucket[i] - then.in_bucket[i];
    between.sum_micros = now.sum_micros - then.sum_micros;
    for (std::size_t i = 0; i < ANSWER_CLASSES.size(); ++i)
        between.answers.counts[i] = now.answers.counts[i] - then.answers.counts[i];
    return between;
}

}  // namespace

PoolRequestTimes::PoolRequestTimes(Clock::time_point start) {
    // A mark of zero counts at the start keeps the queue from ever being empty, which figures()
    // relies on when it takes the last mark.
    marks_.push_back({start, Counts{}});
}

void PoolRequestTimes::record(PoolRoute route, Clock::duration took, AnswerClass answer) {
    const auto index = static_cast<std::size_t>(route);
    // A negative duration counts as 0; cast to unsigned, it would add a huge number to the sum.
    const std::int64_t micros = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::microseconds>(took).count());
    RouteCounters& counters = routes_[index];
    counters.in_bucket[bucket_of(POOL_ROUTES[index].buckets, micros)].fetch_add(
        1, std::memory_order_relaxed);
    counters.sum_micros.fetch_add(static_cast<std::uint64_t>(micros), std::memory_order_relaxed);
    counters.answers.add(answer);
}

PoolRequestTimes::Counts PoolRequestTimes::load() const {
    // Each counter is read on its own, so a request being recorded meanwhile may show in its
    // bucket but not yet in the sum or the answers.
    Counts counts;
    for (std::size_t r = 0; r < routes_.size(); ++r) {
        for (std::size_t i = 0; i < MOST_BUCKETS; ++i)
            counts[r].in_bucket[i] = routes_[r].in_bucket[i].load(std::memory_order_relaxed);
        counts[r].sum_micros = routes_[r].sum_micros.load(std::memory_order_relaxed);
        counts[r].answers = routes_[r].answers.load();
    }
    return counts;
}

void PoolRequestTimes::mark(Clock::time_point now) {
    std::lock_guard lock(marks_mutex_);
    marks_.push_back({now, load()});
    // The mark just before the window stays: a beat that came late still
    // finds one to count from.
    while (marks_.size() > 2 && marks_[1].time <= now - WINDOW)
        marks_.pop_front();
}

PoolRequestFigures PoolRequestTimes::figures(Clock::time_point now) const {
    PoolRequestFigures figures;
    std::lock_guard lock(marks_mutex_);
    // Loaded under the lock, so that no mark holds counts newer than these.
    const Counts counts = load();
    // With marks every 10 s from 0 and `now` at 65 s, the mark at 10 s is chosen and the figures
    // cover 55 s.
    const auto oldest = std::find_if(marks_.begin(), marks_.end(),
                                     [&](const Mark& m) { return m.time >= now - WINDOW; });
    // When the beat has stopped for over a minute, the newest mark serves and the figures cover
    // more than the window.
    const Mark& from = oldest == marks_.end() ? marks_.back() : *oldest;
    for (std::size_t r = 0; r < counts.size(); ++r)
        figures[r] = {counts[r], since(counts[r], from.counts[r])};
    return figures;
}

}  // namespace varnholt
