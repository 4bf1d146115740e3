// The pieces every thread of the miner is built from: its start with a
// name, the one queue between threads, and the stops that end them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <latch>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/threads/child_stop.hpp"
#include "core/threads/hand_off_queue.hpp"
#include "core/threads/pause_gate.hpp"
#include "core/threads/start_thread.hpp"
#include "core/threads/stop_flag.hpp"
#include "core/threads/stoppable_sleep.hpp"
#include "support/thread_names.hpp"

namespace varnholt {
namespace {

using namespace std::chrono_literals;

// Stand-ins for the jobs a group of items belongs to.
const char GROUPS[4] = {};

const void* group_of(const std::pair<char, int>& item) {
    return &GROUPS[static_cast<std::size_t>(item.first - 'a')];
}

// Each policy a user needs, pushed the same items 1..5: what each push
// dropped, and what the queue then hands out.
TEST(HandOffQueue, EachPolicyKeepsWhatItShould) {
    const struct {
        const char* name;
        QueueBounds bounds;
        bool weighed;  // an item weighs its own value
        std::vector<std::size_t> dropped;
        std::vector<int> kept;
    } cases[] = {
        {"unbounded", {}, false, {0, 0, 0, 0, 0}, {1, 2, 3, 4, 5}},
        {"refuse the newest", {.items = 3}, false, {0, 0, 0, 1, 1}, {1, 2, 3}},
        {"drop the oldest",
         {.items = 3, .when_full = WhenFull::DropOldest},
         false,
         {0, 0, 0, 1, 1},
         {3, 4, 5}},
        {"refuse by weight", {.weight = 6}, true, {0, 0, 0, 1, 1}, {1, 2, 3}},
        {"drop by weight",
         {.weight = 9, .when_full = WhenFull::DropOldest},
         true,
         {0, 0, 0, 1, 2},
         {4, 5}},
        {"no room at all is room for one", {.items = 0}, false, {0, 1, 1, 1, 1}, {1}},
    };
    for (const auto& c : cases) {
        HandOffQueue<int> queue(c.bounds, c.weighed
                                              ? HandOffQueue<int>::WeightOf([](const int& item) {
                                                    return static_cast<std::size_t>(item);
                                                })
                                              : HandOffQueue<int>::WeightOf());
        std::vector<std::size_t> dropped;
        for (int item = 1; item <= 5; ++item)
            dropped.push_back(queue.push(item));
        EXPECT_EQ(dropped, c.dropped) << c.name;
        queue.close();
        std::vector<int> kept;
        while (const std::optional<int> item = queue.pop())
            kept.push_back(*item);
        EXPECT_EQ(kept, c.kept) << c.name;
    }
}

TEST(HandOffQueue, AFullQueueDropsItsOldestAndDiscardWakesEveryTaker) {
    HandOffQueue<int> queue({.items = 3, .when_full = WhenFull::DropOldest});
    std::vector<std::size_t> dropped;
    for (int item = 1; item <= 5; ++item)
        dropped.push_back(queue.push(item));
    EXPECT_EQ(dropped, (std::vector<std::size_t>{0, 0, 0, 1, 1}));
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue.pop(), 3);
    EXPECT_EQ(queue.pop(), 4);

    std::optional<int> taken[2] = {0, 0};
    std::thread takers[2];
    EXPECT_EQ(queue.pop(), 5);
    for (int t = 0; t < 2; ++t)
        takers[t] = std::thread([&, t] { taken[t] = queue.pop(); });
    EXPECT_EQ(queue.discard(), 0u);
    for (std::thread& taker : takers)
        taker.join();
    EXPECT_FALSE(taken[0]);
    EXPECT_FALSE(taken[1]);
    EXPECT_EQ(queue.push(6), 1u) << "nothing is added once closed: the item is dropped";
    EXPECT_FALSE(queue.pop());
}

// Groups arrive one after another; one more than the bound makes the
// oldest group's waiting items give way, however few they are.
TEST(HandOffQueue, AtMostSoManyGroupsWait) {
    HandOffQueue<std::pair<char, int>> queue(
        {.items = 10, .groups = 2, .when_full = WhenFull::DropOldest}, {}, group_of);
    const std::pair<std::pair<char, int>, std::size_t> pushes[] = {
        {{'a', 1}, 0}, {{'a', 2}, 0}, {{'b', 3}, 0}, {{'c', 4}, 2}, {{'c', 5}, 0}, {{'d', 6}, 1}};
    for (const auto& [item, dropped] : pushes)
        EXPECT_EQ(queue.push(item), dropped) << item.first << item.second;
    EXPECT_EQ(queue.pop(), std::make_pair('c', 4));
    EXPECT_EQ(queue.pop(), std::make_pair('c', 5));
    EXPECT_EQ(queue.pop(), std::make_pair('d', 6));
}

TEST(HandOffQueue, AClosedQueueHandsOutWhatItHoldsThenNothing) {
    HandOffQueue<int> queue({.items = 4});
    (void)queue.push(1);
    (void)queue.push(2);
    queue.close();
    EXPECT_EQ(queue.push(3), 1u) << "nothing is added once closed: the item is dropped";
    EXPECT_EQ(queue.pop(), 1);
    EXPECT_EQ(queue.pop(), 2);
    EXPECT_FALSE(queue.pop());

    HandOffQueue<int> abandoned({.items = 4});
    (void)abandoned.push(1);
    (void)abandoned.push(2);
    abandoned.close();
    EXPECT_EQ(abandoned.discard(), 2u) << "discarding counts what was left";
    EXPECT_FALSE(abandoned.pop());

    HandOffQueue<int> batch;
    (void)batch.push(1);
    (void)batch.push(2);
    EXPECT_EQ(batch.pop_all(), (std::deque<int>{1, 2}));
    batch.close();
    EXPECT_TRUE(batch.pop_all().empty());
}

// A taker waits for an item, the close or its own stop; an item pushed
// meanwhile reaches it, and its stop ends the wait with nothing.
TEST(HandOffQueue, ATakerWakesForAnItemTheCloseOrItsStop) {
    enum class Wake { Item, Close, Stop };
    for (const Wake wake : {Wake::Item, Wake::Close, Wake::Stop}) {
        for (const bool all : {false, true}) {
            HandOffQueue<int> queue;
            std::deque<int> taken = {0};
            std::jthread taker([&](const std::stop_token& own) {
                taken.clear();
                if (all) {
                    taken = queue.pop_all(own);
                } else if (const std::optional<int> item = queue.pop(own)) {
                    taken.push_back(*item);
                }
            });
            std::this_thread::sleep_for(50ms);
            if (wake == Wake::Item)
                (void)queue.push(7);
            else if (wake == Wake::Close)
                queue.close();
            else
                taker.request_stop();
            taker.join();
            const std::deque<int> expected =
                wake == Wake::Item ? std::deque<int>{7} : std::deque<int>{};
            EXPECT_EQ(taken, expected) << static_cast<int>(wake) << (all ? " pop_all" : " pop");
        }
    }
}

TEST(ChildStop, ComesWithItsParentsStopButNeverGoesUp) {
    // The run's stop on the heap: GCC 12 at -O1 takes the stop state of one
    // on the stack for uninitialised.
    const auto owned_run = std::make_unique<std::stop_source>();
    std::stop_source& run = *owned_run;
    ChildStop job(run.get_token());
    EXPECT_TRUE(job.request_stop());
    EXPECT_FALSE(run.stop_requested()) << "a job's end is no stop of the run";

    ChildStop next(run.get_token());
    const StopFlag flag(next.token());
    EXPECT_FALSE(flag.flag().load());
    run.request_stop();
    EXPECT_TRUE(next.token().stop_requested());
    EXPECT_TRUE(flag.flag().load()) << "the flag is set the moment the stop comes";

    const ChildStop late(run.get_token());
    EXPECT_TRUE(late.token().stop_requested()) << "a run already stopped stops its new job";
    EXPECT_TRUE(StopFlag(late.token()).flag().load());
}

TEST(StoppableSleep, EndsAtTheStopOrTheTime) {
    std::stop_source stop;
    EXPECT_TRUE(sleep_for(stop.get_token(), 1ms)) << "the whole time passed";
    std::jthread stopper([&stop] {
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
    });
    EXPECT_FALSE(sleep_for(stop.get_token(), std::chrono::steady_clock::duration::max()));
    EXPECT_FALSE(sleep_for(stop.get_token(), 60s)) << "a stop that came before ends it at once";
}

// top -H, ps -L and a debugger show the name a thread started with, cut to
// what the kernel keeps.
// A closed gate holds a waiter until it opens or the waiter's stop comes;
// an open one never holds it; the time closed is summed over every pause.
TEST(PauseGate, HoldsAWaiterUntilItOpensOrTheStopAndSumsTheTimeClosed) {
    PauseGate gate;
    const auto t0 = PauseGate::Clock::now();
    std::stop_source never;
    gate.wait_while_paused(never.get_token());  // open: returns at once
    EXPECT_TRUE(gate.set_paused(true, t0));
    EXPECT_FALSE(gate.set_paused(true, t0 + 5s)) << "already closed";
    EXPECT_EQ(gate.paused_time(t0 + 2s), 2s);
    std::atomic<bool> through{false};
    {
        const std::jthread waiter([&] {
            gate.wait_while_paused(never.get_token());
            through = true;
        });
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(through.load());
        EXPECT_TRUE(gate.set_paused(false, t0 + 3s));
    }
    EXPECT_TRUE(through.load());
    EXPECT_FALSE(gate.set_paused(false, t0 + 4s)) << "already open";
    EXPECT_EQ(gate.paused_time(t0 + 10s), 3s);
    EXPECT_TRUE(gate.set_paused(true, t0 + 10s));
    EXPECT_EQ(gate.paused_time(t0 + 11s), 4s);

    std::stop_source stop;
    const std::jthread stopped([&] { gate.wait_while_paused(stop.get_token()); });
    std::this_thread::sleep_for(50ms);
    stop.request_stop();  // the thread's end joins it: the stop woke it
}

TEST(StartThread, EveryThreadCarriesTheNameItStartedWith) {
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"mine/4095", "mine/4095"},
        {"shares/7", "shares/7"},
        {"a-name-of-twenty-bytes", "a-name-of-twent"},
    };
    for (const auto& c : cases) {
        std::latch named(1);
        std::latch seen(1);
        Result<std::jthread> thread = start_thread(c.name, [&] {
            named.count_down();
            seen.wait();
        });
        ASSERT_TRUE(thread) << thread.error().full();
        named.wait();
        const std::multiset<std::string> names = test::thread_names();
        seen.count_down();
        EXPECT_TRUE(names.contains(c.shown)) << c.name;
    }
}

}  // namespace
}  // namespace varnholt
