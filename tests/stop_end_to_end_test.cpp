// The orderly stop on SIGTERM, SIGINT and SIGHUP (a block answer in flight
// included, a stalled output, a starved thread), a second signal, and the
// summary on SIGUSR1.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <cstring>

#include "support/operator_run.hpp"

namespace varnholt {
namespace {

using namespace test;

class StopEndToEnd : public OperatorRun {};

// Nobody reads the miner's output any more (both pipes of one page, full):
// blocks still reach the pool, job after job, the lines wait for the reader
// and arrive once it is back; stalled again, the output does not hold up
// the stop either.
TEST_F(StopEndToEnd, AStalledOutputHoldsUpNeitherBlocksNorTheStop) {
    auto pool = start_pool({"--share-target", NEVER, "--block-target", ONE_IN_4});
    auto miner = start_miner(miner_options(pool.url()));
    ASSERT_TRUE(miner->wait_for_out("new work: height=1 ", 30s)) << miner->out();
    miner->stall_output();
    // Every accepted block moves the height: a new job, four more lines.
    ASSERT_TRUE(pool->wait_for_out("block: accepted", SLOW_STEP, 8)) << pool->out();
    const std::size_t accepted = count_of(pool->out(), "block: accepted");
    EXPECT_TRUE(pool->wait_for_out("block: accepted", SLOW_STEP, accepted + 3))
        << "blocks stopped reaching the pool while the output was stalled";
    miner->resume_output();
    EXPECT_TRUE(miner->wait_for_out("submit: pool accepted", 30s, accepted + 3)) << miner->out();

    miner->stall_output();
    const std::size_t more = count_of(pool->out(), "block: accepted");
    ASSERT_TRUE(pool->wait_for_out("block: accepted", SLOW_STEP, more + 8)) << pool->out();
    miner->send_signal(SIGTERM);
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_EQ(miner->wait_for_exit(30s), 0);
    EXPECT_LE(std::chrono::steady_clock::now() - stopping, 5s);
}

// One mining thread shares its processor with a busy program of normal
// priority, so that it gets almost no time: SIGTERM still ends the miner
// within 5 s, its batch in hand given up.
TEST_F(StopEndToEnd, AStarvedMiningThreadStopsInSeconds) {
    auto pool = start_pool({"--share-target", NEVER, "--block-target", NEVER});
    std::vector<std::string> command = {"/usr/bin/taskset", "-c", "0"};
    for (std::string& part :
         miner_command({"--pool-url", pool.url(), "--address", ADDRESS, "--threads", "1"}))
        command.push_back(std::move(part));
    RunningProcess miner(command);
    ASSERT_TRUE(miner.wait_for_out("new work: height=1 ", 30s)) << miner.out();
    RunningProcess busy({"/usr/bin/taskset", "-c", "0", "/bin/sh", "-c", "while :; do :; done"});
    std::this_thread::sleep_for(2s);
    miner.send_signal(SIGTERM);
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_EQ(miner.wait_for_exit(60s), 0);
    EXPECT_LE(std::chrono::steady_clock::now() - stopping, 5s);
    busy.stop();
    miner.stop();
    EXPECT_NE(last_line_starting(miner.out(), "summary: "), "") << miner.out();
}

// A block's answer is on its way when the stop comes, by SIGTERM, or by a
// closing terminal's SIGHUP, which may come twice (the shell passes its
// hang-up on to its jobs; no operator asked twice): the submission ends with
// the pool's verdict, the summary follows, and the miner exits with 0.
TEST_F(StopEndToEnd, TheStopLetsABlockSubmissionFinish) {
    const std::vector<int> stops[] = {{SIGTERM}, {SIGHUP, SIGHUP}};
    for (const std::vector<int>& signals : stops) {
        auto pool = start_pool(
            {"--share-target", NEVER, "--block-target", ONE_IN_4, "--submit-delay-ms", "3000"});
        auto miner = start_miner(miner_options(pool.url()));
        ASSERT_TRUE(miner->wait_for_out("BLOCK FOUND: ", SLOW_STEP)) << miner->out();
        for (std::size_t i = 0; i < signals.size(); ++i) {
            // Two signals sent together could arrive as one.
            if (i > 0)
                std::this_thread::sleep_for(1s);
            miner->send_signal(signals[i]);
        }
        const char* name = strsignal(signals.front());
        EXPECT_EQ(miner->wait_for_exit(30s), 0) << name << "\n" << miner->out() << miner->err();
        miner->stop();
        const std::string out = miner->out();
        const std::string found = line_starting(out, "BLOCK FOUND: ");
        EXPECT_NE(line_starting(out, "submit: pool accepted (status 200 OK): ok (h=1 nonce=" +
                                         field(found, "nonce") + " attempt=1)"),
                  "")
            << name << "\n"
            << out;
        const std::string summary = last_line_starting(out, "summary: ");
        EXPECT_TRUE(out.ends_with(summary + "\n")) << name << "\n" << out;
        EXPECT_NE(summary.find(" blocks accepted=1 "), std::string::npos) << summary;
        pool->stop();
        EXPECT_NE(pool->out().find("block: accepted height=1 nonce=" + field(found, "nonce")),
                  std::string::npos)
            << name;
    }
}

// Each of the stop signals, a closed terminal's SIGHUP among them, ends the
// miner in order: the summary is the last line and the status 0.
TEST_F(StopEndToEnd, EveryStopSignalEndsTheRunInOrder) {
    auto pool = start_pool({"--share-target", NEVER, "--block-target", NEVER});
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        auto miner = start_miner(miner_options(pool.url()));
        ASSERT_TRUE(miner->wait_for_out("new work: height=1 ", 30s)) << miner->out();
        miner->send_signal(signal);
        EXPECT_EQ(miner->wait_for_exit(30s), 0) << strsignal(signal) << "\n" << miner->err();
        miner->stop();
        const std::string out = miner->out();
        EXPECT_TRUE(out.ends_with(last_line_starting(out, "summary: ") + "\n"))
            << strsignal(signal) << "\n"
            << out;
        EXPECT_NE(last_line_starting(out, "summary: "), "") << out;
    }
}

// Asked twice, the miner does not wait for the block's answer. (It ends
// without joining its threads, on purpose: ThreadSanitizer builds are told
// not to report that.)
TEST_F(StopEndToEnd, ASecondSigtermEndsTheMinerAtOnce) {
    auto pool = start_pool(
        {"--share-target", NEVER, "--block-target", ONE_IN_4, "--submit-delay-ms", "60000"});
    auto miner = start_miner(miner_options(pool.url()),
                             {"TSAN_OPTIONS=halt_on_error=1:report_thread_leaks=0"});
    ASSERT_TRUE(miner->wait_for_out("BLOCK FOUND: ", SLOW_STEP)) << miner->out();
    miner->send_signal(SIGTERM);
    // Two signals sent together could arrive as one.
    std::this_thread::sleep_for(1s);
    miner->send_signal(SIGTERM);
    EXPECT_EQ(miner->wait_for_exit(30s), 128 + SIGTERM);
    EXPECT_EQ(count_of(miner->out(), "summary: "), 0u);
}

TEST_F(StopEndToEnd, Sigusr1PrintsTheSummaryAndMiningGoesOn) {
    auto pool = start_pool({"--share-target", ONE_IN_64, "--block-target", NEVER});
    auto miner = start_miner(miner_options(pool.url()));
    ASSERT_TRUE(miner->wait_for_out("new work: height=1 ", 30s));
    ASSERT_TRUE(pool->wait_for_out("share: valid", SLOW_STEP)) << pool->out();
    // A summary of the 60 s beat may come too; the signal's is the one after.
    const std::size_t before = count_of(miner->out(), "summary: ");
    miner->send_signal(SIGUSR1);
    ASSERT_TRUE(miner->wait_for_out("summary: uptime=", 30s, before + 1)) << miner->out();
    const std::string summary = last_line_starting(miner->out(), "summary: ");
    const std::string shape =
        "summary: uptime=*s hashrate 10s/60s/15m=*/*/* H/s shares accepted=* rejected=0 "
        "failed=0 blocks accepted=0 rejected=0 failed=0 unconfirmed=0 held_back=0 jobs=1 "
        "stale=0 shares_dropped=0 work_errors=0 shares_found=* blocks_found=0";
    std::size_t at = 0;
    for (std::size_t piece = 0; piece < shape.size();) {
        const std::size_t star = shape.find('*', piece);
        const std::string literal = shape.substr(piece, star - piece);
        EXPECT_EQ(summary.compare(at, literal.size(), literal), 0) << summary << "\n" << literal;
        at += literal.size();
        if (star == std::string::npos)
            break;
        while (at < summary.size() && std::isdigit(static_cast<unsigned char>(summary[at])))
            ++at;
        piece = star + 1;
    }
    EXPECT_EQ(at, summary.size()) << summary;
    EXPECT_FALSE(miner->wait_for_exit(0s)) << "mining goes on";
    const std::size_t shares = count_of(pool->out(), "share: valid");
    EXPECT_TRUE(pool->wait_for_out("share: valid", SLOW_STEP, shares + 1));
}

}  // namespace
}  // namespace varnholt
