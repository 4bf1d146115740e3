// What the running miner tells the pool and its user about itself: the
// hashrate line with its heartbeat, and the developer fee's jobs.
#include <gtest/gtest.h>

#include "support/end_to_end.hpp"
#include "support/http_test.hpp"

namespace varnholt {
namespace {

using namespace test;

class ReportingEndToEnd : public HttpTest {};

TEST_F(ReportingEndToEnd, HashrateLineAndHeartbeatEveryTenSeconds) {
    ASSERT_TRUE(pool_port_free());
    auto pool = start_pool(
        {"--share-target", std::string(64, '0'), "--block-target", std::string(64, '0')});
    auto miner = start_miner(
        {"--pool-url", pool.url(), "--address", ADDRESS, "--threads", "2", "--worker", "rig 7"});
    ASSERT_TRUE(miner->wait_for_out("hashrate: ", 60s)) << miner->out();
    ASSERT_TRUE(pool->wait_for_out("heartbeat: ", 30s)) << pool->out();
    const std::string line = line_starting(miner->out(), "hashrate: ");
    const std::string rate = line.substr(10, line.find(' ', 10) - 10);
    EXPECT_EQ(line, "hashrate: " + rate + " H/s worker=rig 7");
    EXPECT_GT(std::stoull(rate), 0u) << "two threads mined for ten seconds";
    EXPECT_EQ(
        line_starting(pool->out(), "heartbeat: "),
        "heartbeat: address=" + ADDRESS + " hashrate=" + rate + " worker=\"rig 7\" sig=valid");
}

// Jobs change every second, so the warm-up of three seconds of job time
// passes quickly and a developer job follows.
TEST_F(ReportingEndToEnd, DeveloperJobAfterTheWarmUp) {
    ASSERT_TRUE(pool_port_free());
    auto pool = start_pool({"--advance-secs", "1", "--share-target", std::string(64, '0'),
                            "--block-target", std::string(64, '0')});
    auto miner = start_miner(
        {"--pool-url", pool.url(), "--address", ADDRESS, "--threads", "1", "--poll-secs", "0"});
    const std::string dev = developer_address_text();
    ASSERT_TRUE(miner->wait_for_out("dev-fee: this job → dev address (0.00% of ", 90s))
        << miner->out();
    ASSERT_TRUE(pool->wait_for_out("address=" + dev, 30s)) << pool->out();
    miner->stop();
    pool->stop();

    const std::string out = miner->out();
    EXPECT_NE(line_starting(out, "dev-fee: 1% -> " + dev), "") << out;
    // The first job of a run is the user's; the developer's line names at
    // least the three seconds of warm-up.
    EXPECT_NE(line_starting(pool->out(), "work: height=1 address=" + ADDRESS), "");
    const std::string dev_line = line_starting(out, "dev-fee: this job");
    const std::size_t of = dev_line.find("% of ");
    ASSERT_NE(of, std::string::npos);
    EXPECT_GE(std::stoull(dev_line.substr(of + 5)), 3u) << dev_line;
    // The banner and the heartbeat keep the user's address.
    EXPECT_NE(line_starting(out, "varnholt-cpu-miner worker=cpu-worker POOL url=" + pool.url() +
                                     " address=" + ADDRESS),
              "");
    EXPECT_EQ(count_of(pool->out(), "heartbeat: address=" + dev), 0u);
}

}  // namespace
}  // namespace varnholt
