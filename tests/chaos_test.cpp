// The test pool's chaos: one seed decides every fault, route by route, so a
// run's fault sequence reproduces from its seed however the requests of
// different routes interleave.
#include "testpool/chaos.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace varnholt::testpool {
namespace {

// The tests below loop over this list, so a new route is covered only once it is added here.
constexpr Route ROUTES[] = {Route::Work, Route::Longpoll, Route::Share, Route::Block,
                            Route::Heartbeat};

// Takes the Chaos by reference because each draw advances that route's sequence, and a copy would
// replay the same faults.
std::vector<Fault> draws(Chaos& chaos, Route route, int count) {
    std::vector<Fault> faults;
    for (int i = 0; i < count; ++i)
        faults.push_back(chaos.next(route));
    return faults;
}

TEST(Chaos, OneSeedGivesEachRouteTheSameFaultsWhateverTheInterleaving) {
    Chaos apart(42, 0.3);
    std::map<Route, std::vector<Fault>> one_route_at_a_time;
    for (const Route route : ROUTES)
        one_route_at_a_time[route] = draws(apart, route, 200);

    Chaos mixed(42, 0.3);
    std::map<Route, std::vector<Fault>> interleaved;
    for (int i = 0; i < 200; ++i) {
        for (const Route route : ROUTES) {
            // Skips about a third of the rounds, different ones for routes whose numbers differ
            // modulo 3, so the routes fall out of step. For example, at i = 1 a route numbered 2
            // gives 3 % 3 == 0 and sits out, while at i = 7 they draw together.
            if ((i + static_cast<int>(route)) % 3 != 0 || i % 7 == 0)
                interleaved[route].push_back(mixed.next(route));
        }
    }
    for (const Route route : ROUTES) {
        const std::vector<Fault>& got = interleaved[route];
        // The interleaved run has fewer than 200 draws per route, so it is compared with the start
        // of the longer sequence.
        EXPECT_TRUE(std::equal(got.begin(), got.end(), one_route_at_a_time[route].begin()))
            << static_cast<int>(route);
    }
    Chaos other(43, 0.3);
    // Without this check a generator that ignored its seed would pass.
    EXPECT_NE(draws(other, Route::Share, 200), one_route_at_a_time[Route::Share]);
}

TEST(Chaos, TheRateIsTheShareOfRequestsFaultedEachWithAFaultOfItsRoute) {
    Chaos never(7, 0.0);
    Chaos always(7, 1.0);
    Chaos some(7, 0.3);
    for (const Route route : ROUTES) {
        int faulted = 0;
        for (int i = 0; i < 10'000; ++i) {
            EXPECT_EQ(never.next(route), Fault::None);
            EXPECT_NE(always.next(route), Fault::None);
            faulted += some.next(route) != Fault::None ? 1 : 0;
        }
        // A rate of 0.3 over 10,000 draws expects 3,000 faults with a standard deviation near 46,
        // so a margin of 300 is wide. The fixed seed makes the count repeat from run to run.
        EXPECT_GT(faulted, 2700) << static_cast<int>(route);
        EXPECT_LT(faulted, 3300) << static_cast<int>(route);
    }
    // Faults that belong to other routes never come up.
    for (int i = 0; i < 1000; ++i) {
        const Fault work = always.next(Route::Work);
        EXPECT_NE(work, Fault::Duplicate);
        EXPECT_NE(work, Fault::AtOnce);
        const Fault share = always.next(Route::Share);
        EXPECT_NE(share, Fault::HeaderDrip);
        EXPECT_NE(share, Fault::HeightDown);
        const Fault heartbeat = always.next(Route::Heartbeat);
        EXPECT_TRUE(heartbeat == Fault::DropBefore || heartbeat == Fault::SlowPast ||
                    heartbeat == Fault::ServerError);
    }
}

TEST(Chaos, SlowAnswersComeOnEitherSideOfTheMinersTimeOut) {
    for (const Route route : ROUTES) {
        EXPECT_GT(chaos_delay(route, Fault::SlowPast), miner_timeout(route));
        EXPECT_LT(chaos_delay(route, Fault::SlowUnder), miner_timeout(route));
        // A dropped connection has no answer to hold back, so its delay is zero.
        EXPECT_EQ(chaos_delay(route, Fault::DropBefore).count(), 0);
    }
}

}  // namespace
}  // namespace varnholt::testpool
