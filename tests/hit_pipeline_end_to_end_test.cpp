// The road of a hit from the mining threads to the pool, with the real miner
// against the local test pool: shares travel while mining goes on, and a
// job's second block stands in for a first one the pool turned away. (That a
// block does not wait for a work request in flight is shown in
// job_loop_test, where the moment of the block's discovery is the test's.)
#include <gtest/gtest.h>

#include "support/end_to_end.hpp"
#include "support/http_test.hpp"

namespace varnholt {
namespace {

using namespace test;

const std::string NEVER = std::string(64, '0');

std::vector<std::string> miner_options(const TestPool& pool, const std::string& poll_secs = "2") {
    return {"--pool-url", pool.url(), "--address",   ADDRESS,
            "--threads",  "2",        "--poll-secs", poll_secs};
}

// The largest number of share requests the pool was answering at once.
std::uint64_t most_shares_in_flight(const std::string& pool_out) {
    std::uint64_t most = 0;
    for (std::size_t i = 0;; ++i) {
        const std::string line = line_starting(pool_out, "share: ", i);
        if (line.empty())
            return most;
        most = std::max<std::uint64_t>(most, std::stoull(field(line, "in_flight")));
    }
}

class HitPipelineEndToEnd : public HttpTest {
  protected:
    void SetUp() override { ASSERT_TRUE(pool_port_free()); }
};

// The pool answers every share after a second. Shares found meanwhile do
// not wait for that answer, and neither does mining: the pool is answering
// several at once, and every one of them is valid.
TEST_F(HitPipelineEndToEnd, SharesTravelSeveralAtOnceWhileMiningGoesOn) {
    auto pool = start_pool({"--share-delay-ms", "1000", "--share-target",
                            "04" + std::string(62, '0'), "--block-target", NEVER});
    auto miner = start_miner(miner_options(pool));
    ASSERT_TRUE(pool->wait_for_out("share: valid", SLOW_STEP, 8)) << pool->out();
    EXPECT_FALSE(miner->wait_for_exit(0s)) << "still running";
    miner->stop();
    pool->stop();
    EXPECT_GE(most_shares_in_flight(pool->out()), 2u) << pool->out();
    EXPECT_EQ(count_of(pool->out(), "share: invalid"), 0u) << pool->out();
    EXPECT_EQ(miner->err(), "");
}

// Three nonces in four are blocks, so the first batch of a job holds
// several. The pool turns the first block away; another block of the same
// job goes in its place, and the pool takes it.
TEST_F(HitPipelineEndToEnd, AnotherBlockOfTheJobStandsInForOneTurnedAway) {
    const std::string three_in_four = "c0" + std::string(62, '0');
    auto pool = start_pool(
        {"--reject-blocks", "1", "--share-target", three_in_four, "--block-target", three_in_four});
    auto miner = start_miner(miner_options(pool));
    ASSERT_TRUE(miner->wait_for_out("new work: height=2 ", SLOW_STEP)) << miner->out();
    miner->stop();
    pool->stop();

    const std::string out = miner->out();
    const std::string first = line_starting(out, "BLOCK FOUND: height=1 ");
    const std::string second = line_starting(out, "BLOCK FOUND: height=1 ", 1);
    ASSERT_FALSE(second.empty()) << out;
    EXPECT_EQ(line_starting(out, "BLOCK FOUND: height=1 ", 2), "") << "one stand-in is enough";
    EXPECT_NE(field(first, "nonce"), field(second, "nonce"));
    EXPECT_NE(line_starting(out,
                            "submit: pool rejected (status 400 Bad Request): turned away by "
                            "--reject-blocks (h=1 nonce=" +
                                field(first, "nonce") + " attempt=1)"),
              "")
        << out;
    EXPECT_NE(line_starting(out, "submit: pool accepted (status 200 OK): ok (h=1 nonce=" +
                                     field(second, "nonce") + " attempt=1)"),
              "")
        << out;
    EXPECT_NE(pool->out().find("block: accepted height=1 nonce=" + field(second, "nonce")),
              std::string::npos)
        << pool->out();
}

}  // namespace
}  // namespace varnholt
