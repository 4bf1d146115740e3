// Stale work as the running miner sees it: pushes through the long-poll,
// answers of its own polls, and a pool that goes away while a job runs.
#include <gtest/gtest.h>

#include "support/end_to_end.hpp"
#include "support/http_test.hpp"

namespace varnholt {
namespace {

using namespace test;

// No nonce meets these targets: a job ends only when its work goes stale.
const std::vector<std::string> UNREACHABLE_TARGETS = {"--share-target", std::string(64, '0'),
                                                      "--block-target", std::string(64, '0')};

std::vector<std::string> pool_options(std::vector<std::string> extra) {
    std::vector<std::string> options = UNREACHABLE_TARGETS;
    options.insert(options.end(), extra.begin(), extra.end());
    return options;
}

std::vector<std::string> miner_options(const TestPool& pool, const std::string& poll_secs) {
    return {"--pool-url", pool.url(), "--address",   ADDRESS,
            "--threads",  "1",        "--poll-secs", poll_secs};
}

class StaleWorkEndToEnd : public HttpTest {};

TEST_F(StaleWorkEndToEnd, PushedHigherTipAbandonsTheJob) {
    ASSERT_TRUE(pool_port_free());
    auto pool = start_pool(pool_options({"--start-height", "100"}));
    // Polls every 1000 s: only the push can end this job.
    auto miner = start_miner(miner_options(pool, "1000"));
    ASSERT_TRUE(miner->wait_for_out("new work: height=100 ", 30s)) << miner->out();
    ASSERT_TRUE(pool->wait_for_out("longpoll: height=100", 30s)) << pool->out();
    ASSERT_TRUE(pool_control("/test/height?height=101", pool.url()));
    EXPECT_TRUE(miner->wait_for_out("tip moved 100 -> 101 (push), abandoning stale work\n", 10s))
        << miner->out();
    EXPECT_TRUE(miner->wait_for_out("new work: height=101 ", 30s)) << miner->out();
    EXPECT_FALSE(miner->wait_for_exit(0s)) << "still running";
}

TEST_F(StaleWorkEndToEnd, SmallerPushAbandonsNothingButALowerPollAnswerDoes) {
    ASSERT_TRUE(pool_port_free());
    auto pool = start_pool(pool_options({"--start-height", "100"}));
    auto miner = start_miner(miner_options(pool, "1"));
    ASSERT_TRUE(miner->wait_for_out("new work: height=100 ", 30s)) << miner->out();
    ASSERT_TRUE(pool->wait_for_out("longpoll: height=100", 30s));
    ASSERT_TRUE(pool_control("/test/push?height=50", pool.url()));
    ASSERT_TRUE(pool->wait_for_out("longpoll: height=50", 30s)) << pool->out();
    // Two polls later the job is still the same.
    const std::size_t polls = count_of(pool->out(), "work: height=100 ");
    EXPECT_TRUE(pool->wait_for_out("work: height=100 ", 30s, polls + 2));
    EXPECT_EQ(count_of(miner->out(), "tip moved"), 0u) << miner->out();

    ASSERT_TRUE(pool_control("/test/work-height?height=99", pool.url()));
    EXPECT_TRUE(miner->wait_for_out("tip moved 100 -> 99, abandoning stale work\n", 30s))
        << miner->out();
    EXPECT_TRUE(miner->wait_for_out("new work: height=99 ", 30s)) << miner->out();
}

TEST_F(StaleWorkEndToEnd, PollSecsZeroPollsEverySecond) {
    ASSERT_TRUE(pool_port_free());
    auto pool = start_pool(pool_options({}));
    auto miner = start_miner(miner_options(pool, "0"));
    ASSERT_TRUE(miner->wait_for_out("new work: height=1 ", 30s)) << miner->out();
    const auto started = std::chrono::steady_clock::now();
    const std::size_t before = count_of(pool->out(), "work: height=1 ");
    ASSERT_TRUE(pool->wait_for_out("work: height=1 ", 30s, before + 3)) << pool->out();
    // Three polls take at least three intervals of one second.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(StaleWorkEndToEnd, UnreachablePoolIsReportedAndMiningGoesOn) {
    ASSERT_TRUE(pool_port_free());
    auto pool = start_pool(pool_options({}));
    auto miner = start_miner(miner_options(pool, "1"));
    ASSERT_TRUE(miner->wait_for_out("new work: height=1 ", 30s)) << miner->out();
    pool->stop();
    EXPECT_TRUE(miner->wait_for_err(
        "poll error (still grinding): GET " + pool.url() + "/pool/work?address=", 30s, 2))
        << miner->err();
    EXPECT_FALSE(miner->wait_for_exit(0s)) << "still running";
    EXPECT_EQ(count_of(miner->out(), "new work: "), 1u) << "the job goes on";
}

TEST_F(StaleWorkEndToEnd, NotFoundOnLongpollLeavesThePollToFindTheTip) {
    ASSERT_TRUE(pool_port_free());
    auto pool = start_pool(pool_options({"--start-height", "100", "--longpoll-status", "404"}));
    auto miner = start_miner(miner_options(pool, "1"));
    ASSERT_TRUE(miner->wait_for_out("new work: height=100 ", 30s)) << miner->out();
    ASSERT_TRUE(pool->wait_for_out("longpoll: status=404", 30s)) << pool->out();
    ASSERT_TRUE(pool_control("/test/height?height=101", pool.url()));
    EXPECT_TRUE(miner->wait_for_out("tip moved 100 -> 101, abandoning stale work\n", 30s))
        << miner->out();
    // After a 404 the long-poll waits 30 s before it asks again.
    EXPECT_EQ(count_of(pool->out(), "longpoll: "), 1u) << pool->out();
}

// A proxy in front of the pool that fails every long-poll at once with a
// page of its own is asked at most once a second.
TEST_F(StaleWorkEndToEnd, LongpollFailingAtOnceIsAskedAtMostOnceASecond) {
    ASSERT_TRUE(pool_port_free());
    auto pool = start_pool(pool_options({"--longpoll-status", "502", "--longpoll-body",
                                         "<html><body><h1>502 Bad Gateway</h1></body></html>"}));
    auto miner = start_miner(miner_options(pool, "1000"));
    ASSERT_TRUE(pool->wait_for_out("longpoll: status=502", 30s)) << pool->out();
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(pool->wait_for_out("longpoll: status=502", 30s, 6)) << pool->out();
    // Five more requests, each sent at least a second after the one before.
    EXPECT_GE(std::chrono::steady_clock::now() - first, 4s);
    EXPECT_FALSE(miner->wait_for_exit(0s)) << "still running";
}

TEST_F(StaleWorkEndToEnd, ServerErrorWithAHeightStillCounts) {
    ASSERT_TRUE(pool_port_free());
    auto pool = start_pool(pool_options({"--start-height", "100", "--longpoll-status", "500"}));
    auto miner = start_miner(miner_options(pool, "1000"));
    ASSERT_TRUE(miner->wait_for_out("new work: height=100 ", 30s)) << miner->out();
    ASSERT_TRUE(pool_control("/test/height?height=101", pool.url()));
    EXPECT_TRUE(miner->wait_for_out("tip moved 100 -> 101 (push), abandoning stale work\n", 30s))
        << miner->out();
}

}  // namespace
}  // namespace varnholt
