#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>
#include <string_view>

#include "main/status/count_families.hpp"
#include "main/status/counts_by.hpp"

// The pool's requests described once, route by route: their names in every
// view (/metrics, /summary) and the buckets their times fall into.
namespace varnholt {

// Every conversation the miner has with the pool.
enum class PoolRoute { Work, Longpoll, Share, Block, Heartbeat };

// How a request ended: the class of the status, or no whole answer (a
// transport error, a time-out, a connection cut off before the status or
// during the body).
enum class AnswerClass { Success, Redirect, ClientError, ServerError, NoAnswer };

// Upper bounds of the buckets, in microseconds, so that a time is sorted by
// integer compares and each bound's `le` text is exact.
inline constexpr auto REQUEST_BUCKETS =
    std::to_array<std::int64_t>({5'000, 10'000, 25'000, 50'000, 100'000, 250'000, 500'000,
                                 1'000'000, 2'500'000, 5'000'000, 10'000'000, 30'000'000});
// A long-poll's time is how long the pool held it, up to some 25-35 s; its
// buckets tell an answer at once from one held to the end.
inline constexpr auto LONGPOLL_BUCKETS =
    std::to_array<std::int64_t>({50'000, 250'000, 1'000'000, 5'000'000, 10'000'000, 20'000'000,
                                 25'000'000, 30'000'000, 35'000'000});
// Every route's counts hold this many, the last for times above every bound.
inline constexpr std::size_t MOST_BUCKETS = REQUEST_BUCKETS.size() + 1;

struct PoolRouteRow {
    PoolRoute route;
    std::string_view name;  // its value of the route label, its key in /summary
    std::span<const std::int64_t> buckets;
};

struct AnswerClassRow {
    AnswerClass answer;
    std::string_view name;  // its value of the class label
};

inline constexpr auto POOL_ROUTES = std::to_array<PoolRouteRow>({
    {PoolRoute::Work, "work", REQUEST_BUCKETS},
    {PoolRoute::Longpoll, "longpoll", LONGPOLL_BUCKETS},
    {PoolRoute::Share, "share", REQUEST_BUCKETS},
    {PoolRoute::Block, "block", REQUEST_BUCKETS},
    {PoolRoute::Heartbeat, "heartbeat", REQUEST_BUCKETS},
});

inline constexpr auto ANSWER_CLASSES = std::to_array<AnswerClassRow>({
    {AnswerClass::Success, "2xx"},
    {AnswerClass::Redirect, "3xx"},
    {AnswerClass::ClientError, "4xx"},
    {AnswerClass::ServerError, "5xx"},
    {AnswerClass::NoAnswer, "error"},
});

inline constexpr std::string_view POOL_REQUEST_DURATION_METRIC =
    "varnholt_miner_pool_request_duration_seconds";
inline constexpr std::string_view POOL_REQUEST_DURATION_HELP =
    "Time of each request to the pool by route, from its start to its end, "
    "every retry a request of its own; a long-poll's is how long the pool held it.";
inline constexpr std::string_view POOL_REQUESTS_METRIC = "varnholt_miner_pool_requests_total";
inline constexpr std::string_view POOL_REQUESTS_HELP =
    "Requests to the pool by route and by the class of their status; error: no whole "
    "answer (transport error, time-out, connection cut off).";

// `status` 0 is none; `whole` is whether the status and all of the body
// that was asked for arrived.
[[nodiscard]] constexpr AnswerClass answer_class(long status, bool whole) {
    if (!whole || status < 200 || status > 599)
        return AnswerClass::NoAnswer;
    return static_cast<AnswerClass>(status / 100 - 2);
}

// One route's requests: how many fell into each bucket (not summed up; the
// last above every bound), and how they ended.
struct RouteRequests {
    std::array<std::uint64_t, MOST_BUCKETS> in_bucket{};
    std::uint64_t sum_micros = 0;
    CountsBy<AnswerClass, ANSWER_CLASSES.size()> answers;

    [[nodiscard]] std::uint64_t count() const {
        return std::accumulate(in_bucket.begin(), in_bucket.end(), std::uint64_t{0});
    }
};

// What the views show of one route: its counts over the run and those of
// the last minute.
struct RouteFigures {
    RouteRequests run;
    RouteRequests last_minute;
};

using PoolRequestFigures = std::array<RouteFigures, POOL_ROUTES.size()>;

static_assert(in_enum_order(POOL_ROUTES, &PoolRouteRow::route));
static_assert(in_enum_order(ANSWER_CLASSES, &AnswerClassRow::answer));
static_assert(LONGPOLL_BUCKETS.size() < MOST_BUCKETS);

}  // namespace varnholt
