// The miner's job loop in this process, against the local test pool on a
// port of its own, with hashing that finds a block when the test asks: what
// the loop does with a block and with mining threads that fail depends on
// when things happen, and here the test decides when.
#include "main/app/job_loop.hpp"
#include "main/app/hit_pipeline.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/block_on_request.hpp"
#include "support/captured_log.hpp"
#include "support/end_to_end.hpp"
#include "support/http_test.hpp"
#include "support/mining_kernels.hpp"

namespace varnholt {
namespace {

using namespace test;

class JobLoopTest : public HttpTest {
  protected:
    void SetUp() override {
        base_url_ =
            start_pool_on_free_port({"--trust-claimed-hashes", "--share-target",
                                     std::string(64, '0'), "--block-target", std::string(64, 'f')},
                                    pool_);
        ASSERT_FALSE(base_url_.empty()) << pool_->out();
        config_.pool_base_url = base_url_;
        config_.address_text = ADDRESS;
        config_.worker = "job-loop-test";
        config_.thread_count = 2;
        config_.poll_interval_secs = 1;
        auto sender =
            ShareSender::start(clients_.share, base_url_, share_outcomes_counted_in(stats_), log_);
        ASSERT_TRUE(sender);
        shares_ = std::move(*sender);
    }

    JobLoop job_loop(const detail::BatchHasher& hasher) {
        return JobLoop({config_, clients_, shared_, *shares_, developer_fee_, stats_, stop_, log_},
                       mining_with(hasher));
    }

    TestPool pool_;
    std::string base_url_;
    RunConfig config_;
    PoolClients clients_{*HttpClient::make(15s), *HttpClient::make(3s), *HttpClient::make(20s)};
    SharedCounters shared_{std::make_shared<ThreadHashCounts>(2)};  // config_.thread_count
    CapturedLog log_;
    DeveloperFee developer_fee_{build_settings::DEV_ADDRESS, log_};
    MinerStats stats_{MinerIdentity{}, shared_.hash_counts, std::chrono::steady_clock::now(),
                      std::chrono::system_clock::now()};
    StopRequest stop_;
    std::unique_ptr<ShareSender> shares_;
};

// The job's tip watcher is inside a work request that the pool holds for
// five seconds when the block turns up; the block reaches the pool while the
// pool still holds that request. The watcher's answer, which comes after the
// block moved the tip, is not reported: the job had already ended.
TEST_F(JobLoopTest, ABlockGoesOutWhileTheTipWatcherWaitsForWork) {
    BlockOnRequest hashing;
    JobLoop jobs = job_loop(hashing.hasher());
    std::thread job([&jobs] { jobs.run_job(); });
    EXPECT_TRUE(log_.wait_for_progress("new work: ", 1, 30s));
    EXPECT_TRUE(pool_control("/test/work-delay?ms=5000", base_url_));
    EXPECT_TRUE(pool_->wait_for_out("work: holding", 30s)) << pool_->out();
    hashing.want_block();
    EXPECT_TRUE(pool_->wait_for_out("block: received", 30s)) << pool_->out();
    EXPECT_TRUE(pool_control("/test/work-delay?ms=0", base_url_));
    job.join();
    jobs.wait_for_blocks();

    EXPECT_NE(line_starting(pool_->out(), "block: received work_held=1"), "") << pool_->out();
    EXPECT_NE(line_starting(pool_->out(), "block: accepted height=1 "), "") << pool_->out();
    const std::vector<std::string> lines = log_.progress_lines();
    ASSERT_EQ(lines.size(), 4u);  // dev-fee, new work, BLOCK FOUND, submit
    EXPECT_TRUE(lines[2].starts_with("BLOCK FOUND: height=1 ")) << lines[2];
    EXPECT_TRUE(lines[3].starts_with("submit: pool accepted (status 200 OK): ok (h=1 "))
        << lines[3];
    EXPECT_TRUE(log_.problem_lines().empty());
    const StatusSnapshot status = stats_.snapshot(std::chrono::steady_clock::now());
    EXPECT_EQ(status.blocks.ended[BlockOutcome::Accepted], 1u);
    EXPECT_EQ(status.jobs[Payee::User], 1u);
    EXPECT_EQ(status.stale_jobs, 0u) << "a block ended the job, not the tip";
    EXPECT_EQ(status.height, 1u);
    EXPECT_TRUE(status.last_work_time_seconds);
}

// The orderly stop ends the job in hand after its batches, and the loop with
// it; the work request it cut off is no error.
TEST_F(JobLoopTest, AnOrderlyStopEndsTheJobAndTheLoop) {
    BlockOnRequest hashing;  // asked for nothing: the job runs until stopped
    JobLoop jobs = job_loop(hashing.hasher());
    std::thread loop([&jobs] { jobs.run_until_stopped(); });
    EXPECT_TRUE(log_.wait_for_progress("new work: ", 1, 30s));
    EXPECT_TRUE(pool_control("/test/work-delay?ms=5000", base_url_));
    EXPECT_TRUE(pool_->wait_for_out("work: holding", 30s)) << pool_->out();
    stop_.request();
    clients_.work.cancel();
    loop.join();
    EXPECT_TRUE(log_.problem_lines().empty());
    const StatusSnapshot status = stats_.snapshot(std::chrono::steady_clock::now());
    EXPECT_EQ(status.jobs[Payee::User], 1u);
    EXPECT_EQ(status.work_errors, 0u);
    EXPECT_GT(status.hashes, 0u);
}

// Three blocks in one batch, the pool turning each away after a second: the
// orderly stop, arriving while the second is on its way, lets that one have
// its answer and sends the third no more.
TEST_F(JobLoopTest, TheStopEndsTheLaterBlocksOfAJob) {
    TestPool pool;
    config_.pool_base_url = start_pool_on_free_port(
        {"--trust-claimed-hashes", "--share-target", std::string(64, '0'), "--block-target",
         std::string(64, 'f'), "--reject-blocks", "3", "--submit-delay-ms", "1000"},
        pool);
    BlockOnRequest hashing;
    JobLoop jobs = job_loop(hashing.hasher());
    std::thread loop([&jobs] { jobs.run_until_stopped(); });
    EXPECT_TRUE(log_.wait_for_progress("new work: ", 1, 30s));
    hashing.want_blocks(3);
    EXPECT_TRUE(pool->wait_for_out("block: received", 30s, 2)) << pool->out();
    stop_.request();
    clients_.work.cancel();
    loop.join();
    pool->stop();
    EXPECT_EQ(count_of(pool->out(), "block: received"), 2u) << pool->out();
    const StatusSnapshot status = stats_.snapshot(std::chrono::steady_clock::now());
    EXPECT_EQ(status.blocks.found, 3u);
    EXPECT_EQ(status.blocks.ended[BlockOutcome::Rejected], 2u);
    EXPECT_EQ(status.blocks.ended[BlockOutcome::Failed], 1u)
        << "the third, never sent, is accounted for";
    EXPECT_EQ(log_.problem_lines().back().rfind("submit: not sent, the miner is stopping (h=1 ", 0),
              0u);
}

// The pool takes its time over a block's answer: the loop does not wait for
// it, but goes on to the next job, which is mining before the answer comes.
TEST_F(JobLoopTest, TheNextJobMinesWhileABlocksAnswerIsOnItsWay) {
    TestPool pool;
    config_.pool_base_url = start_pool_on_free_port(
        {"--trust-claimed-hashes", "--share-target", std::string(64, '0'), "--block-target",
         std::string(64, 'f'), "--submit-delay-ms", "5000"},
        pool);
    BlockOnRequest hashing;
    JobLoop jobs = job_loop(hashing.hasher());
    std::thread loop([&jobs] { jobs.run_until_stopped(); });
    EXPECT_TRUE(log_.wait_for_progress("new work: height=1 ", 1, 30s));
    hashing.want_block();
    EXPECT_TRUE(log_.wait_for_progress("new work: height=2 ", 1, 4s))
        << "the next job waited for the block's answer";
    EXPECT_TRUE(log_.progress_lines().back().starts_with("new work: height=2 "))
        << "the answer came first";
    EXPECT_TRUE(log_.wait_for_progress("submit: pool accepted (status 200 OK): ok (h=1 ", 1, 30s));
    stop_.request();
    clients_.work.cancel();
    loop.join();
    EXPECT_EQ(
        stats_.snapshot(std::chrono::steady_clock::now()).blocks.ended[BlockOutcome::Accepted], 1u);
}

// Three blocks in one batch, the first accepted: the other two compete for a
// height the pool has filled, so they are held back, each logged and
// counted, and every hit is accounted for.
TEST_F(JobLoopTest, LaterBlocksOfAnAcceptedJobAreHeldBackAndCounted) {
    BlockOnRequest hashing;
    JobLoop jobs = job_loop(hashing.hasher());
    std::thread job([&jobs] { jobs.run_job(); });
    EXPECT_TRUE(log_.wait_for_progress("new work: ", 1, 30s));
    hashing.want_blocks(3);
    job.join();
    jobs.wait_for_blocks();
    EXPECT_EQ(count_of(pool_->out(), "block: received"), 1u) << pool_->out();
    const StatusSnapshot status = stats_.snapshot(std::chrono::steady_clock::now());
    EXPECT_EQ(status.blocks.found, 3u);
    EXPECT_EQ(status.blocks.ended[BlockOutcome::Accepted], 1u);
    EXPECT_EQ(status.blocks.ended[BlockOutcome::HeldBack], 2u);
    std::size_t held_back = 0;
    for (const std::string& line : log_.progress_lines())
        held_back += line.starts_with("submit: held back (h=1 nonce=") ? 1 : 0;
    EXPECT_EQ(held_back, 2u);
}

// Past the warm-up with none of the time the developer's, the next job is
// the developer's: it, its block and its time are counted as the
// developer's, and nothing of it as the user's.
TEST_F(JobLoopTest, ADevelopersJobIsCountedAsTheDevelopers) {
    developer_fee_.record(10.0, false, log_);
    BlockOnRequest hashing;
    JobLoop jobs = job_loop(hashing.hasher());
    const auto started = std::chrono::steady_clock::now();
    std::thread job([&jobs] { jobs.run_job(); });
    EXPECT_TRUE(log_.wait_for_progress("new work: ", 1, 30s));
    hashing.want_block();
    job.join();
    jobs.wait_for_blocks();
    const double longest =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_NE(line_starting(pool_->out(), "work: height=1 address=" + developer_address_text()), "")
        << pool_->out();
    const StatusSnapshot status = stats_.snapshot(std::chrono::steady_clock::now());
    const PayeeCounts& developer = status.by_payee[Payee::Developer];
    const PayeeCounts& user = status.by_payee[Payee::User];
    EXPECT_EQ(status.jobs[Payee::Developer], 1u);
    EXPECT_EQ(status.jobs[Payee::User], 0u);
    EXPECT_EQ(developer.blocks.found, 1u);
    EXPECT_EQ(developer.blocks.ended[BlockOutcome::Accepted], 1u);
    EXPECT_EQ(user.blocks.found, 0u);
    EXPECT_EQ(user.blocks.ended.total(), 0u);
    EXPECT_EQ(developer_fee_.dev_seconds(), developer.job_seconds) << "the time the fee shares out";
    EXPECT_GT(developer.job_seconds, 0.0);
    EXPECT_LE(developer.job_seconds, longest);
    EXPECT_EQ(user.job_seconds, 0.0) << "the fee's own record of 10 s is no job of the miner's";
}

// Mining paused for two seconds of a job: the job's time leaves them out,
// for the operator's figures and the developer fee's alike.
TEST_F(JobLoopTest, PausedTimeIsJobTimeForNoPayee) {
    BlockOnRequest hashing;
    JobLoop jobs = job_loop(hashing.hasher());
    const auto started = std::chrono::steady_clock::now();
    std::thread job([&jobs] { jobs.run_job(); });
    EXPECT_TRUE(log_.wait_for_progress("new work: ", 1, 30s));
    ASSERT_TRUE(shared_.pause->set_paused(true));
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(shared_.pause->set_paused(false));
    hashing.want_block();
    job.join();
    jobs.wait_for_blocks();
    const double longest =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const StatusSnapshot status = stats_.snapshot(std::chrono::steady_clock::now());
    const double user = status.by_payee[Payee::User].job_seconds;
    EXPECT_EQ(status.jobs[Payee::User], 1u);
    EXPECT_GT(user, 0.0);
    EXPECT_LE(user, longest - 2.0);
    EXPECT_EQ(status.by_payee[Payee::Developer].job_seconds, 0.0);
    EXPECT_EQ(developer_fee_.total_seconds(), user);
    EXPECT_EQ(developer_fee_.dev_seconds(), 0.0);
}

// The miner's own hashing with each kernel forced in turn: the shares it
// finds pass the pool's checks, which recompute every chain.
TEST_F(JobLoopTest, SharesOfEveryKernelVerifyAtThePool) {
    for (const HashingKernel* kernel : supported_kernels()) {
        SCOPED_TRACE(kernel->name);
        const ForcedKernel forced(*kernel);
        ASSERT_TRUE(forced.forced());
        TestPool pool;
        config_.pool_base_url = start_pool_on_free_port(
            {"--share-target", "4" + std::string(63, '0'), "--block-target", std::string(64, '0')},
            pool);
        auto sender = ShareSender::start(clients_.share, config_.pool_base_url,
                                         share_outcomes_counted_in(stats_), log_);
        ASSERT_TRUE(sender);
        // The production hashing at normal priority: beside other tests, the
        // idle scheduling class could leave it no processor time at all.
        JobLoop jobs({config_, clients_, shared_, **sender, developer_fee_, stats_, stop_, log_},
                     mining_with(detail::production_batch_hasher()));
        std::thread job([&jobs] { jobs.run_job(); });
        EXPECT_TRUE(pool->wait_for_out("share: valid", SLOW_STEP, 3)) << pool->out();
        pool_control("/test/height?height=2", config_.pool_base_url);
        job.join();
        (*sender)->finish(5s);
        pool->stop();
        EXPECT_EQ(count_of(pool->out(), "share: invalid"), 0u) << pool->out();
    }
}

// Mining threads that all fail end the job with a line that says so, and the
// next work request waits a poll interval instead of following at once.
TEST_F(JobLoopTest, MiningThreadsThatAllFailAreReportedAndTheLoopPauses) {
    const detail::BatchHasher failing{
        8, [](const Hash&, std::span<const std::uint64_t>) -> std::vector<PowResult> {
            throw std::bad_alloc();
        }};
    JobLoop jobs = job_loop(failing);
    const auto started = std::chrono::steady_clock::now();
    jobs.run_job();
    EXPECT_GE(std::chrono::steady_clock::now() - started, config_.poll_interval());
    EXPECT_EQ(
        log_.problem_lines(),
        std::vector<std::string>{"mining: 2 of 2 mining threads ended abnormally: std::bad_alloc"});
}

// An exception out of a job (here its mining cannot even be set up) leaves
// run_job as that exception, and the job's tip watcher ends with the job
// rather than ending the process; the job's stop says it was stopped.
TEST_F(JobLoopTest, AnExceptionOutOfAJobEndsItsTipWatcherWithIt) {
    std::optional<std::stop_source> job_stop;
    JobLoop jobs(
        {config_, clients_, shared_, *shares_, developer_fee_, stats_, stop_, log_},
        [&job_stop](const MiningWork&, std::uint64_t, std::stop_source stop,
                    std::shared_ptr<ThreadHashCounts>) -> Result<std::unique_ptr<MiningRun>> {
            job_stop = std::move(stop);
            throw std::runtime_error("no memory for the run");
        });
    EXPECT_THROW(jobs.run_job(), std::runtime_error);
    ASSERT_TRUE(job_stop);
    EXPECT_TRUE(job_stop->stop_requested());
    EXPECT_TRUE(log_.wait_for_progress("new work: ", 1, 0s));
    EXPECT_TRUE(log_.problem_lines().empty());
}

// The sender's outcomes are counted, and each verdict the pool gave (not a
// share dropped unsent) joins the last ones with its round trip.
TEST(ShareOutcomesCounted, VerdictsJoinTheLastOnesWithTheirRoundTrips) {
    MinerStats stats{MinerIdentity{}, std::make_shared<ThreadHashCounts>(1),
                     std::chrono::steady_clock::now(), std::chrono::system_clock::now()};
    const ShareOutcomes tell = share_outcomes_counted_in(stats);
    tell(ShareOutcome::Accepted, Payee::User, 1, 34ms);
    tell(ShareOutcome::Dropped, Payee::User, 3, 0ms);
    tell(ShareOutcome::Failed, Payee::Developer, 1, 3000ms);
    const StatusSnapshot s = stats.snapshot(std::chrono::steady_clock::now());
    EXPECT_EQ(s.shares.ended[ShareOutcome::Dropped], 3u);
    EXPECT_EQ(s.by_payee[Payee::Developer].shares.ended[ShareOutcome::Failed], 1u);
    ASSERT_EQ(s.recent_verdicts.size(), 2u);
    EXPECT_EQ(s.recent_verdicts[0].outcome, ShareOutcome::Accepted);
    EXPECT_EQ(s.recent_verdicts[0].round_trip_ms, 34.0);
    EXPECT_EQ(s.recent_verdicts[1].outcome, ShareOutcome::Failed);
    EXPECT_EQ(s.recent_verdicts[1].round_trip_ms, 3000.0);
    EXPECT_GT(s.recent_verdicts[1].time_seconds, 0.0);
}

}  // namespace
}  // namespace varnholt
