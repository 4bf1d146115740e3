// The pool's requests route by route: the bucket each time falls into, the
// class of each end, the percentiles read off the buckets, and the last
// minute's reach.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "main/status/bucket_quantile.hpp"
#include "main/status/miner_stats.hpp"
#include "main/status/pool_request_times.hpp"

namespace varnholt {
namespace {

using namespace std::chrono_literals;
using Clock = PoolRequestTimes::Clock;

RouteRequests run_of(const PoolRequestFigures& figures, PoolRoute route) {
    return figures[static_cast<std::size_t>(route)].run;
}
RouteRequests minute_of(const PoolRequestFigures& figures, PoolRoute route) {
    return figures[static_cast<std::size_t>(route)].last_minute;
}

// A bound is the top of its bucket (Prometheus' `le`); a time above every
// bound is counted in the last; a long-poll has buckets of its own.
TEST(PoolRequestTimes, EachTimeFallsIntoTheBucketItsBoundsSay) {
    const struct {
        PoolRoute route;
        Clock::duration took;
        std::size_t bucket;
    } cases[] = {
        {PoolRoute::Share, 0us, 0},        {PoolRoute::Share, -3ms, 0},
        {PoolRoute::Share, 5ms, 0},        {PoolRoute::Share, 5001us, 1},
        {PoolRoute::Share, 300ms, 6},      {PoolRoute::Block, 30s, 11},
        {PoolRoute::Block, 30s + 1us, 12}, {PoolRoute::Work, 2500ms, 8},
        {PoolRoute::Longpoll, 50ms, 0},    {PoolRoute::Longpoll, 25s, 6},
        {PoolRoute::Longpoll, 35s, 8},     {PoolRoute::Longpoll, 35s + 1us, 9},
    };
    for (const auto& c : cases) {
        const Clock::time_point start = Clock::now();
        PoolRequestTimes times(start);
        times.record(c.route, c.took, AnswerClass::Success);
        const PoolRequestFigures figures = times.figures(start);
        std::array<std::uint64_t, MOST_BUCKETS> expected{};
        expected[c.bucket] = 1;
        EXPECT_EQ(run_of(figures, c.route).in_bucket, expected)
            << static_cast<int>(c.route) << " " << c.took.count();
        EXPECT_EQ(run_of(figures, c.route).count(), 1u);
        for (const PoolRouteRow& row : POOL_ROUTES) {
            if (row.route != c.route) {
                EXPECT_EQ(run_of(figures, row.route).count(), 0u) << row.name;
            }
        }
    }
}

TEST(PoolRequestTimes, TimesAddUpAndEndsAreCountedByClass) {
    const Clock::time_point start = Clock::now();
    PoolRequestTimes times(start);
    times.record(PoolRoute::Heartbeat, 1500us, AnswerClass::Success);
    times.record(PoolRoute::Heartbeat, 2s, AnswerClass::NoAnswer);
    times.record(PoolRoute::Heartbeat, 250ms, AnswerClass::ServerError);
    const RouteRequests run = run_of(times.figures(start), PoolRoute::Heartbeat);
    EXPECT_EQ(run.sum_micros, 2'251'500u);
    EXPECT_EQ(run.answers.counts, (std::array<std::uint64_t, 5>{1, 0, 0, 1, 1}));
}

// A status's class, and no answer when none came or not all of it did.
TEST(PoolRequestTimes, AnEndIsClassedByItsStatusOrAsNoAnswer) {
    const struct {
        long status;
        bool whole;
        AnswerClass answer;
    } cases[] = {
        {200, true, AnswerClass::Success},     {299, true, AnswerClass::Success},
        {301, true, AnswerClass::Redirect},    {400, true, AnswerClass::ClientError},
        {409, true, AnswerClass::ClientError}, {500, true, AnswerClass::ServerError},
        {599, true, AnswerClass::ServerError}, {200, false, AnswerClass::NoAnswer},
        {404, false, AnswerClass::NoAnswer},   {0, false, AnswerClass::NoAnswer},
        {101, true, AnswerClass::NoAnswer},    {600, true, AnswerClass::NoAnswer},
    };
    for (const auto& c : cases)
        EXPECT_EQ(answer_class(c.status, c.whole), c.answer) << c.status << " " << c.whole;
}

// Linear within the bucket where the rank falls, from 0 below the first
// bound; a rank above every bound is the highest bound.
TEST(BucketQuantile, ReadOffTheBucketsAsPrometheusDoes) {
    const std::vector<std::int64_t> bounds = {5'000, 25'000, 250'000, 500'000};
    const struct {
        std::vector<std::uint64_t> in_bucket;
        double q;
        std::optional<double> quantile;
    } cases[] = {
        {{0, 0, 0, 0, 0}, 0.5, std::nullopt}, {{4, 0, 0, 0, 0}, 0.5, 2'500.0},
        {{0, 0, 0, 10, 0}, 0.5, 375'000.0},   {{0, 0, 0, 10, 0}, 0.9, 475'000.0},
        {{1, 0, 1, 0, 0}, 0.5, 5'000.0},      {{1, 0, 1, 0, 0}, 0.9, 25'000.0 + 225'000.0 * 0.8},
        {{2, 1, 0, 0, 7}, 0.5, 500'000.0},    {{0, 0, 0, 0, 3}, 0.9, 500'000.0},
        {{9, 0, 0, 0, 1}, 0.9, 5'000.0},
    };
    for (const auto& c : cases) {
        const std::optional<double> quantile = bucket_quantile(bounds, c.in_bucket, c.q);
        ASSERT_EQ(quantile.has_value(), c.quantile.has_value()) << c.q;
        if (quantile) {
            EXPECT_DOUBLE_EQ(*quantile, *c.quantile) << c.q;
        }
    }
}

// The last minute counts from the oldest mark within it (the run's start
// until a minute has passed); the hashrate report's beat makes the marks.
TEST(PoolRequestTimes, TheLastMinuteCountsFromTheOldestMarkWithinIt) {
    const Clock::time_point t0 = Clock::now();
    MinerStats stats(MinerIdentity{}, std::make_shared<ThreadHashCounts>(1), t0,
                     std::chrono::system_clock::now());
    PoolRequestTimes& times = *stats.pool_requests();
    for (int i = 0; i < 3; ++i)
        times.record(PoolRoute::Share, 300ms, AnswerClass::Success);
    stats.hashrate_reading(0, t0 + 10s, 0, {});
    times.record(PoolRoute::Share, 20ms, AnswerClass::ClientError);
    times.record(PoolRoute::Share, 20ms, AnswerClass::ClientError);
    const struct {
        Clock::time_point at;
        std::uint64_t in_last_minute;
    } before_second_mark[] = {{t0 + 30s, 5}, {t0 + 60s, 5}, {t0 + 65s, 2}};
    for (const auto& [at, count] : before_second_mark) {
        const StatusSnapshot s = stats.snapshot(at);
        EXPECT_EQ(minute_of(s.pool, PoolRoute::Share).count(), count);
        EXPECT_EQ(run_of(s.pool, PoolRoute::Share).count(), 5u);
    }
    const RouteRequests minute = minute_of(stats.snapshot(t0 + 65s).pool, PoolRoute::Share);
    EXPECT_EQ(minute.answers[AnswerClass::ClientError], 2u);
    EXPECT_EQ(minute.sum_micros, 40'000u);
    stats.hashrate_reading(0, t0 + 80s, 0, {});
    EXPECT_EQ(minute_of(stats.snapshot(t0 + 85s).pool, PoolRoute::Share).count(), 0u);
    // A late beat: the newest mark is older than a minute and still the one
    // to count from.
    times.record(PoolRoute::Work, 1ms, AnswerClass::Success);
    EXPECT_EQ(minute_of(stats.snapshot(t0 + 200s).pool, PoolRoute::Work).count(), 1u);
}

}  // namespace
}  // namespace varnholt
