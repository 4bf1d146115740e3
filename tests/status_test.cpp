// The operator's views of the miner's counts: each a pure function of one
// snapshot, checked to the character; and the counts behind them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/threads/child_stop.hpp"
#include "core/threads/stoppable_sleep.hpp"
#include "core/time/saturating_time.hpp"
#include "main/api_address.hpp"
#include "main/lifecycle/stop_request.hpp"
#include "main/status/miner_stats.hpp"
#include "main/status/status_text.hpp"

namespace varnholt {
namespace {

using namespace std::chrono_literals;

StatusSnapshot sample_status() {
    StatusSnapshot s;
    s.identity = {"2.3.1", "rig \"7\"\\\n",      std::string(64, 'a'), "avx512", "wide", 32,
                  4,       "AMD EPYC 9B45 \"x\""};
    s.uptime_seconds = 3725;
    s.start_time_seconds = 1765859000.25;
    s.hashes = 1'234'567;
    s.hashrate_10s = 480;
    s.hashrate_60s = 471;
    s.hashrate_15m = 455;
    s.shares.ended[ShareOutcome::Accepted] = 1200;
    s.shares.ended[ShareOutcome::Rejected] = 12;
    s.shares.ended[ShareOutcome::Failed] = 3;
    s.shares.ended[ShareOutcome::Dropped] = 1;
    s.blocks.ended[BlockOutcome::Accepted] = 2;
    s.blocks.ended[BlockOutcome::Rejected] = 1;
    s.blocks.ended[BlockOutcome::Failed] = 0;
    s.blocks.ended[BlockOutcome::Unconfirmed] = 1;
    s.blocks.ended[BlockOutcome::HeldBack] = 1;
    s.shares.found = 1216;
    s.blocks.found = 5;
    s.jobs[JobAddress::User] = 40;
    s.jobs[JobAddress::Developer] = 1;
    s.stale_jobs = 38;
    s.work_errors = 5;
    s.height = 1041;
    s.last_work_time_seconds = 1765862720.5;
    s.last_work_age_seconds = 4.5;
    s.expected = {.shares = 1600.0, .blocks = 1.25e-7};
    s.last_hour = {.expected_shares = 250.0, .accepted_shares = 240};
    s.process = ProcessFigures{.cpu_seconds = 12.5,
                               .resident_bytes = 52'428'800,
                               .virtual_bytes = 1'073'741'824,
                               .open_fds = 17,
                               .max_fds = 1024,
                               .start_time_seconds = 1765858999.75};
    return s;
}

// Every count non-zero and unlike every other, so that a count shown under
// another's name, or left out, changes the text.
StatusSnapshot distinct_counts() {
    StatusSnapshot s = sample_status();
    s.identity = {"2.3.1", "rig-7", std::string(64, 'b'), "scalar", "scalar",
                  4,       8,       "Test CPU \"z\""};
    s.shares.ended[ShareOutcome::Dropped] = 6;
    s.shares.found = 1221;
    s.blocks.ended[BlockOutcome::Rejected] = 7;
    s.blocks.ended[BlockOutcome::Failed] = 14;
    s.blocks.ended[BlockOutcome::Unconfirmed] = 9;
    s.blocks.ended[BlockOutcome::HeldBack] = 11;
    s.blocks.found = 43;
    s.jobs[JobAddress::Developer] = 13;
    return s;
}

// The three views of one snapshot, byte for byte: what dashboards, alerting
// rules and the soak read. Key order, help texts and number forms are all
// part of it.
TEST(StatusText, EveryViewOfDistinctCountsToTheByte) {
    const StatusSnapshot s = distinct_counts();
    EXPECT_EQ(
        summary_line(s),
        "summary: uptime=3725s hashrate 10s/60s/15m=480/471/455 H/s shares accepted=1200 "
        "rejected=12 failed=3 blocks accepted=2 rejected=7 failed=14 unconfirmed=9 held_back=11 "
        "jobs=53 stale=38 shares_dropped=6 work_errors=5 shares_found=1221 blocks_found=43");
    EXPECT_EQ(
        metrics_text(s),
        R"(# HELP varnholt_miner_info The miner's version, hashing tier and kernel, and worker name.
# TYPE varnholt_miner_info gauge
varnholt_miner_info{version="2.3.1",tier="scalar",kernel="scalar",worker="rig-7"} 1
# HELP varnholt_miner_threads Mining threads.
# TYPE varnholt_miner_threads gauge
varnholt_miner_threads 8
# HELP varnholt_miner_hashes_total Nonces begun, the unit of the hashrate line.
# TYPE varnholt_miner_hashes_total counter
varnholt_miner_hashes_total 1234567
# HELP varnholt_miner_hashrate Nonces begun per second over the last 10 s report.
# TYPE varnholt_miner_hashrate gauge
varnholt_miner_hashrate 480
# HELP varnholt_miner_shares_total Shares by the pool's answer: accepted (2xx), rejected (other status), failed (no answer) or dropped (never sent).
# TYPE varnholt_miner_shares_total counter
varnholt_miner_shares_total{result="accepted"} 1200
varnholt_miner_shares_total{result="rejected"} 12
varnholt_miner_shares_total{result="failed"} 3
varnholt_miner_shares_total{result="dropped"} 6
# HELP varnholt_miner_hits_total Shares and blocks the mining threads found.
# TYPE varnholt_miner_hits_total counter
varnholt_miner_hits_total{kind="share"} 1221
varnholt_miner_hits_total{kind="block"} 43
# HELP varnholt_miner_blocks_total Blocks by their final outcome: accepted, rejected by the pool, failed (no attempt got a verdict), unconfirmed (a copy sent lost its answer and a later one was refused) or held back (an earlier block of the job was accepted).
# TYPE varnholt_miner_blocks_total counter
varnholt_miner_blocks_total{result="accepted"} 2
varnholt_miner_blocks_total{result="rejected"} 7
varnholt_miner_blocks_total{result="failed"} 14
varnholt_miner_blocks_total{result="unconfirmed"} 9
varnholt_miner_blocks_total{result="held_back"} 11
# HELP varnholt_miner_jobs_total Jobs that received work, by the address they mined for.
# TYPE varnholt_miner_jobs_total counter
varnholt_miner_jobs_total{address="user"} 40
varnholt_miner_jobs_total{address="developer"} 13
# HELP varnholt_miner_stale_jobs_total Jobs abandoned because the pool's tip moved past them.
# TYPE varnholt_miner_stale_jobs_total counter
varnholt_miner_stale_jobs_total 38
# HELP varnholt_miner_work_errors_total Work requests that failed.
# TYPE varnholt_miner_work_errors_total counter
varnholt_miner_work_errors_total 5
# HELP varnholt_miner_height Chain height of the job being mined.
# TYPE varnholt_miner_height gauge
varnholt_miner_height 1041
# HELP varnholt_miner_last_work_timestamp_seconds Unix time of the last successful work request (0 before the first).
# TYPE varnholt_miner_last_work_timestamp_seconds gauge
varnholt_miner_last_work_timestamp_seconds 1765862720.500
# HELP varnholt_miner_start_time_seconds Unix time the miner started.
# TYPE varnholt_miner_start_time_seconds gauge
varnholt_miner_start_time_seconds 1765859000.250
# HELP varnholt_miner_expected_shares_total Shares that chance promised for the nonces tested: each adds its chance of meeting its job's share target but not its block target.
# TYPE varnholt_miner_expected_shares_total counter
varnholt_miner_expected_shares_total 1600
# HELP varnholt_miner_expected_blocks_total Blocks that chance promised for the nonces tested: each adds its chance of meeting its job's block target.
# TYPE varnholt_miner_expected_blocks_total counter
varnholt_miner_expected_blocks_total 1.25e-07
# HELP process_cpu_seconds_total Total user and system CPU time spent in seconds.
# TYPE process_cpu_seconds_total counter
process_cpu_seconds_total 12.5
# HELP process_open_fds Number of open file descriptors.
# TYPE process_open_fds gauge
process_open_fds 17
# HELP process_max_fds Maximum number of open file descriptors.
# TYPE process_max_fds gauge
process_max_fds 1024
# HELP process_virtual_memory_bytes Virtual memory size in bytes.
# TYPE process_virtual_memory_bytes gauge
process_virtual_memory_bytes 1073741824
# HELP process_resident_memory_bytes Resident memory size in bytes.
# TYPE process_resident_memory_bytes gauge
process_resident_memory_bytes 52428800
# HELP process_start_time_seconds Start time of the process since unix epoch in seconds.
# TYPE process_start_time_seconds gauge
process_start_time_seconds 1765858999.75
)");
    EXPECT_EQ(
        summary_json(s),
        R"({"address":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","blocks":{"accepted":2,"failed":14,"found":43,"held_back":11,"rejected":7,"unconfirmed":9},"developer_jobs":13,"hashes":1234567,"hashrate":{"10s":480,"15m":455,"60s":471},"height":1041,"jobs":53,"kernel":"scalar","lanes":4,"last_work_age_s":4.5,)"
        R"("luck":{"accepted_shares":1200,"expected_blocks":1.25e-07,"expected_shares":1600.0,"hour":{"accepted_shares":240,"expected_shares":250.0,"ratio":0.96},"ratio":0.75},)"
        R"("model":"Test CPU \"z\"","shares":{"accepted":1200,"dropped":6,"failed":3,"found":1221,"rejected":12},"stale_jobs":38,"threads":8,"tier":"scalar","uptime_s":3725,"version":"2.3.1","work_errors":5,"worker":"rig-7"})");
}

TEST(StatusText, SummaryAndCpuLines) {
    const std::pair<StatusSnapshot, std::string> cases[] = {
        {StatusSnapshot{},
         "summary: uptime=0s hashrate 10s/60s/15m=0/0/0 H/s shares accepted=0 rejected=0 "
         "failed=0 blocks accepted=0 rejected=0 failed=0 unconfirmed=0 held_back=0 jobs=0 "
         "stale=0 shares_dropped=0 work_errors=0 shares_found=0 blocks_found=0"},
        {sample_status(),
         "summary: uptime=3725s hashrate 10s/60s/15m=480/471/455 H/s shares accepted=1200 "
         "rejected=12 failed=3 blocks accepted=2 rejected=1 failed=0 unconfirmed=1 held_back=1 "
         "jobs=41 stale=38 shares_dropped=1 work_errors=5 shares_found=1216 blocks_found=5"},
    };
    for (const auto& [status, line] : cases)
        EXPECT_EQ(summary_line(status), line);
    EXPECT_EQ(cpu_line(sample_status().identity),
              "cpu: tier=avx512 kernel=wide lanes=32 threads=4 model=\"AMD EPYC 9B45 \\\"x\\\"\"");
    EXPECT_EQ(cpu_line(MinerIdentity{"", "", "", "scalar", "scalar", 4, 1, ""}),
              "cpu: tier=scalar kernel=scalar lanes=4 threads=1 model=\"\"");
}

TEST(StatusText, MetricsTextIsTheWholeExposition) {
    // Every family in the order of the exposition: its type and its samples to
    // the character. The help texts are prose for people; each family has one.
    struct Family {
        std::string name;
        std::string type;
        std::vector<std::string> samples;
    };
    const Family families[] = {
        {"varnholt_miner_info",
         "gauge",
         {R"(varnholt_miner_info{version="2.3.1",tier="avx512",kernel="wide",worker="rig \"7\"\\\\x0a"} 1)"}},
        {"varnholt_miner_threads", "gauge", {"varnholt_miner_threads 4"}},
        {"varnholt_miner_hashes_total", "counter", {"varnholt_miner_hashes_total 1234567"}},
        {"varnholt_miner_hashrate", "gauge", {"varnholt_miner_hashrate 480"}},
        {"varnholt_miner_shares_total",
         "counter",
         {R"(varnholt_miner_shares_total{result="accepted"} 1200)",
          R"(varnholt_miner_shares_total{result="rejected"} 12)",
          R"(varnholt_miner_shares_total{result="failed"} 3)",
          R"(varnholt_miner_shares_total{result="dropped"} 1)"}},
        {"varnholt_miner_hits_total",
         "counter",
         {R"(varnholt_miner_hits_total{kind="share"} 1216)",
          R"(varnholt_miner_hits_total{kind="block"} 5)"}},
        {"varnholt_miner_blocks_total",
         "counter",
         {R"(varnholt_miner_blocks_total{result="accepted"} 2)",
          R"(varnholt_miner_blocks_total{result="rejected"} 1)",
          R"(varnholt_miner_blocks_total{result="failed"} 0)",
          R"(varnholt_miner_blocks_total{result="unconfirmed"} 1)",
          R"(varnholt_miner_blocks_total{result="held_back"} 1)"}},
        {"varnholt_miner_jobs_total",
         "counter",
         {R"(varnholt_miner_jobs_total{address="user"} 40)",
          R"(varnholt_miner_jobs_total{address="developer"} 1)"}},
        {"varnholt_miner_stale_jobs_total", "counter", {"varnholt_miner_stale_jobs_total 38"}},
        {"varnholt_miner_work_errors_total", "counter", {"varnholt_miner_work_errors_total 5"}},
        {"varnholt_miner_height", "gauge", {"varnholt_miner_height 1041"}},
        {"varnholt_miner_last_work_timestamp_seconds",
         "gauge",
         {"varnholt_miner_last_work_timestamp_seconds 1765862720.500"}},
        {"varnholt_miner_start_time_seconds",
         "gauge",
         {"varnholt_miner_start_time_seconds 1765859000.250"}},
        {"varnholt_miner_expected_shares_total",
         "counter",
         {"varnholt_miner_expected_shares_total 1600"}},
        {"varnholt_miner_expected_blocks_total",
         "counter",
         {"varnholt_miner_expected_blocks_total 1.25e-07"}},
        {"process_cpu_seconds_total", "counter", {"process_cpu_seconds_total 12.5"}},
        {"process_open_fds", "gauge", {"process_open_fds 17"}},
        {"process_max_fds", "gauge", {"process_max_fds 1024"}},
        {"process_virtual_memory_bytes", "gauge", {"process_virtual_memory_bytes 1073741824"}},
        {"process_resident_memory_bytes", "gauge", {"process_resident_memory_bytes 52428800"}},
        {"process_start_time_seconds", "gauge", {"process_start_time_seconds 1765858999.75"}},
    };
    const std::string text = metrics_text(sample_status());
    EXPECT_TRUE(text.ends_with("\n"));
    std::istringstream lines(text);
    std::string line;
    for (const Family& family : families) {
        const std::string help = "# HELP " + family.name + " ";
        ASSERT_TRUE(std::getline(lines, line)) << family.name;
        EXPECT_TRUE(line.starts_with(help) && line.size() > help.size()) << line;
        ASSERT_TRUE(std::getline(lines, line)) << family.name;
        EXPECT_EQ(line, "# TYPE " + family.name + " " + family.type);
        for (const std::string& sample : family.samples) {
            ASSERT_TRUE(std::getline(lines, line)) << sample;
            EXPECT_EQ(line, sample);
        }
    }
    EXPECT_FALSE(std::getline(lines, line)) << "more than the families above: " << line;
    // Before the first work request the timestamp is a plain zero.
    EXPECT_NE(
        metrics_text(StatusSnapshot{}).find("\nvarnholt_miner_last_work_timestamp_seconds 0.000\n"),
        std::string::npos);
    // The expected hits are there from the start; the process's figures only
    // when /proc could be read.
    EXPECT_TRUE(
        metrics_text(StatusSnapshot{}).ends_with("\nvarnholt_miner_expected_blocks_total 0\n"));
}

TEST(StatusText, SummaryJsonHoldsTheSameCounts) {
    const nlohmann::json json = nlohmann::json::parse(summary_json(sample_status()));
    EXPECT_EQ(json["version"], "2.3.1");
    EXPECT_EQ(json["worker"], "rig \"7\"\\\n");
    EXPECT_EQ(json["address"], std::string(64, 'a'));
    EXPECT_EQ(json["tier"], "avx512");
    EXPECT_EQ(json["kernel"], "wide");
    EXPECT_EQ(json["lanes"], 32);
    EXPECT_EQ(json["threads"], 4);
    EXPECT_EQ(json["uptime_s"], 3725);
    EXPECT_EQ(json["height"], 1041);
    EXPECT_EQ(json["hashrate"], (nlohmann::json{{"10s", 480}, {"60s", 471}, {"15m", 455}}));
    EXPECT_EQ(
        json["shares"],
        (nlohmann::json{
            {"found", 1216}, {"accepted", 1200}, {"rejected", 12}, {"failed", 3}, {"dropped", 1}}));
    EXPECT_EQ(json["blocks"], (nlohmann::json{{"found", 5},
                                              {"accepted", 2},
                                              {"rejected", 1},
                                              {"failed", 0},
                                              {"unconfirmed", 1},
                                              {"held_back", 1}}));
    EXPECT_EQ(json["jobs"], 41);
    EXPECT_EQ(json["stale_jobs"], 38);
    EXPECT_EQ(json["work_errors"], 5);
    EXPECT_EQ(json["last_work_age_s"], 4.5);
    EXPECT_TRUE(nlohmann::json::parse(summary_json(StatusSnapshot{}))["last_work_age_s"].is_null());
    EXPECT_EQ(
        json["luck"],
        (nlohmann::json{
            {"expected_shares", 1600.0},
            {"accepted_shares", 1200},
            {"ratio", 0.75},
            {"expected_blocks", 1.25e-7},
            {"hour", {{"expected_shares", 250.0}, {"accepted_shares", 240}, {"ratio", 0.96}}}}));
    // No ratio before any share was to be expected.
    const nlohmann::json start = nlohmann::json::parse(summary_json(StatusSnapshot{}))["luck"];
    EXPECT_TRUE(start["ratio"].is_null());
    EXPECT_TRUE(start["hour"]["ratio"].is_null());
    EXPECT_EQ(start["expected_shares"], 0.0);
}

class Stats : public ::testing::Test {
  protected:
    using Clock = MinerStats::SteadyClock;
    std::shared_ptr<std::atomic<std::uint64_t>> counter_ =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    Clock::time_point t0_ = Clock::now();
    MinerStats stats_{MinerIdentity{}, counter_, t0_, std::chrono::system_clock::now()};
};

// The longer figures average what their window holds so far, then the
// window itself.
TEST_F(Stats, HashrateFiguresOverTheirWindows) {
    for (int tick = 1; tick <= 100; ++tick) {
        // 100 nonces a second for the first 50 s, 400 from then on.
        counter_->fetch_add(tick <= 5 ? 1000 : 4000);
        stats_.hashrate_reading(counter_->load(), t0_ + tick * 10s, tick <= 5 ? 100 : 400);
        if (tick == 3) {
            const StatusSnapshot early = stats_.snapshot(t0_ + 30s);
            EXPECT_EQ(early.hashrate_10s, 100u);
            EXPECT_EQ(early.hashrate_60s, 100u) << "30 s held so far";
            EXPECT_EQ(early.hashrate_15m, 100u);
            EXPECT_EQ(early.uptime_seconds, 30u);
        }
    }
    const StatusSnapshot late = stats_.snapshot(t0_ + 1000s);
    EXPECT_EQ(late.hashrate_10s, 400u);
    EXPECT_EQ(late.hashrate_60s, 400u);
    EXPECT_EQ(late.hashrate_15m, 400u) << "the first 100 s lie outside the last 15 min";
    EXPECT_EQ(late.hashes, 5000u + 95 * 4000u);
}

TEST_F(Stats, JobsWorkAndBlocks) {
    stats_.job_started(false, 7);
    stats_.job_started(true, 8);
    stats_.job_went_stale();
    stats_.work_request(false, t0_ + 1s, std::chrono::system_clock::time_point{});
    const auto wall = std::chrono::system_clock::time_point{} + 1765862720s;
    stats_.work_request(true, t0_ + 2s, wall);
    stats_.share_ended(ShareOutcome::Dropped, 2);
    const StatusSnapshot s = stats_.snapshot(t0_ + 5s);
    EXPECT_EQ(s.jobs[JobAddress::User], 1u);
    EXPECT_EQ(s.jobs[JobAddress::Developer], 1u);
    EXPECT_EQ(s.stale_jobs, 1u);
    EXPECT_EQ(s.height, 8u);
    EXPECT_EQ(s.work_errors, 1u);
    EXPECT_EQ(s.last_work_time_seconds, 1765862720.0);
    EXPECT_EQ(s.last_work_age_seconds, 3.0);
    EXPECT_EQ(s.shares.ended[ShareOutcome::Dropped], 2u);
}

TEST_F(Stats, HitsCountedByHowTheyEnded) {
    const BlockOutcome blocks[] = {BlockOutcome::Accepted, BlockOutcome::Rejected,
                                   BlockOutcome::Failed, BlockOutcome::Unconfirmed,
                                   BlockOutcome::HeldBack};
    const ShareOutcome shares[] = {ShareOutcome::Accepted, ShareOutcome::Rejected,
                                   ShareOutcome::Failed, ShareOutcome::Dropped};
    // Each outcome once more than the one before it, so that a count landing
    // in the wrong place shows.
    std::uint64_t times = 1;
    for (const BlockOutcome outcome : blocks) {
        for (std::uint64_t i = 0; i < times; ++i) {
            stats_.block_found();
            stats_.block_ended(outcome);
        }
        ++times;
    }
    for (const ShareOutcome outcome : shares) {
        for (std::uint64_t i = 0; i < times; ++i)
            stats_.share_found();
        stats_.share_ended(outcome, times);
        ++times;
    }
    const StatusSnapshot s = stats_.snapshot(t0_ + 1s);
    times = 1;
    for (const BlockOutcome outcome : blocks)
        EXPECT_EQ(s.blocks.ended[outcome], times++);
    for (const ShareOutcome outcome : shares)
        EXPECT_EQ(s.shares.ended[outcome], times++);
    EXPECT_EQ(s.blocks.found, 1u + 2 + 3 + 4 + 5);
    EXPECT_EQ(s.shares.found, 6u + 7 + 8 + 9);
}

// Each job's tested nonces times its chances, the jobs before it settled;
// the hour's figures are the run's less those kept an hour before.
TEST_F(Stats, ExpectedHitsOfEveryJobAndOfTheLastHour) {
    EXPECT_EQ(stats_.snapshot(t0_).expected.shares, 0.0) << "before the first job";
    auto first = std::make_shared<std::atomic<std::uint64_t>>(0);
    stats_.job_mining({.share = 1.0 / 64, .block = 1.0 / 1024}, first);
    first->fetch_add(6400);
    StatusSnapshot s = stats_.snapshot(t0_);
    EXPECT_DOUBLE_EQ(s.expected.shares, 100.0);
    EXPECT_DOUBLE_EQ(s.expected.blocks, 6.25);
    auto second = std::make_shared<std::atomic<std::uint64_t>>(0);
    stats_.job_mining({.share = 0.5, .block = 0.0}, second);
    second->fetch_add(10);
    s = stats_.snapshot(t0_);
    EXPECT_DOUBLE_EQ(s.expected.shares, 105.0) << "the first job's settled, the second's so far";
    EXPECT_DOUBLE_EQ(s.expected.blocks, 6.25);

    // Two hours of reports every 10 s, 10 shares expected and 9 accepted
    // between two.
    for (int tick = 1; tick <= 720; ++tick) {
        second->fetch_add(20);
        stats_.share_ended(ShareOutcome::Accepted, 9);
        stats_.hashrate_reading(counter_->load(), t0_ + tick * 10s, 0);
        if (tick == 180) {
            s = stats_.snapshot(t0_ + 1800s);
            EXPECT_DOUBLE_EQ(s.last_hour.expected_shares, 105.0 + 1800.0) << "the run so far";
            EXPECT_EQ(s.last_hour.accepted_shares, 1620u);
        }
    }
    s = stats_.snapshot(t0_ + 7200s);
    EXPECT_DOUBLE_EQ(s.expected.shares, 105.0 + 7200.0);
    EXPECT_EQ(s.shares.ended[ShareOutcome::Accepted], 6480u);
    EXPECT_DOUBLE_EQ(s.last_hour.expected_shares, 3600.0);
    EXPECT_EQ(s.last_hour.accepted_shares, 3240u);
    EXPECT_DOUBLE_EQ(*s.last_hour.ratio(), 0.9);
}

// Healthy while hashes are counted or work is asked for; a pool that cannot
// be reached still gets asked, so an outage is no failure of the miner.
TEST_F(Stats, StuckAfterSixtySecondsWithoutHashesOrWorkRequests) {
    EXPECT_EQ(stats_.stuck_reason(t0_ + 59s), std::nullopt);
    EXPECT_EQ(stats_.stuck_reason(t0_ + 61s),
              "no hashes counted and no work request made for 61 s");
    stats_.work_request(false, t0_ + 62s, std::chrono::system_clock::now());
    EXPECT_EQ(stats_.stuck_reason(t0_ + 100s), std::nullopt);
    counter_->fetch_add(8);
    EXPECT_EQ(stats_.stuck_reason(t0_ + 150s), std::nullopt) << "hashes seen now";
    EXPECT_EQ(stats_.stuck_reason(t0_ + 200s), std::nullopt);
    EXPECT_EQ(stats_.stuck_reason(t0_ + 211s),
              "no hashes counted and no work request made for 61 s");
}

TEST(ApiAddress, IpLiteralsAndAPortOnly) {
    const std::pair<std::string, std::optional<ApiAddress>> cases[] = {
        {"127.0.0.1:9100", ApiAddress{"127.0.0.1", 9100}},
        {"0.0.0.0:0", ApiAddress{"0.0.0.0", 0}},
        {"[::1]:65535", ApiAddress{"::1", 65535}},
        {"[::]:9100", ApiAddress{"::", 9100}},
        {"localhost:9100", std::nullopt},
        {"127.0.0.1", std::nullopt},
        {"127.0.0.1:", std::nullopt},
        {"127.0.0.1:65536", std::nullopt},
        {"127.0.0.1:-1", std::nullopt},
        {"127.0.0.1: 80", std::nullopt},
        {"::1:9100", std::nullopt},
        {"[127.0.0.1]:9100", std::nullopt},
        {"256.0.0.1:9100", std::nullopt},
        {":9100", std::nullopt},
        // A NUL would end the address where the system reads it.
        {std::string("127.0.0.1\0x:9100", 16), std::nullopt},
        {std::string("[::1\0]:9100", 11), std::nullopt},
    };
    for (const auto& [text, address] : cases)
        EXPECT_EQ(parse_api_address(text), address) << text;
    EXPECT_EQ(api_authority({"::1", 9100}), "[::1]:9100");
    EXPECT_EQ(api_authority({"127.0.0.1", 80}), "127.0.0.1:80");
}

// The job's stop is tied to the run's last, so it comes first: a job ends
// before its requests are cut off (which would read as a poll error).
TEST(StopRequest, AJobsStopComesBeforeTheProcesssCuts) {
    StopRequest stop;
    std::string order;
    const std::stop_callback process(stop.token(), [&order] { order += "process "; });
    const ChildStop job(stop.token());
    const std::stop_callback job_end(job.token(), [&order] { order += "job "; });
    (void)stop.request();
    EXPECT_EQ(order, "job process ") << "a job ends before its requests are cut off";
    EXPECT_FALSE(sleep_until(stop.token(), std::chrono::steady_clock::now() + 60s));
}

TEST(StopRequest, CallbacksRunOnceAndSleepsEndAtTheStop) {
    StopRequest stop;
    int runs = 0;
    const std::stop_callback kept(stop.token(), [&runs] { ++runs; });
    {
        const std::stop_callback removed(stop.token(), [&runs] { runs += 100; });
    }
    EXPECT_TRUE(sleep_for(stop.token(), 1ms)) << "the whole time passed";
    EXPECT_FALSE(stop.flag().load());
    std::thread sleeper([&stop] { EXPECT_FALSE(sleep_for(stop.token(), 60s)); });
    EXPECT_TRUE(stop.request());
    sleeper.join();
    EXPECT_FALSE(stop.request()) << "only the first request counts";
    EXPECT_EQ(runs, 1);
    const std::stop_callback late(stop.token(), [&runs] { runs += 10; });
    EXPECT_EQ(runs, 11) << "a callback tied on after the stop runs at once";
    EXPECT_TRUE(stop.requested());
    EXPECT_TRUE(stop.flag().load()) << "the kernels see the stop as their flag";
}

// The longest waits a command line can ask for last until the stop: none
// wraps around into the past and ends at once.
TEST(StopRequest, WaitsBeyondTheClockLastUntilTheStop) {
    const std::chrono::steady_clock::duration waits[] = {
        std::chrono::seconds(9'223'372'036),
        seconds_as_duration(18'446'744'073'709'551'615u),
        std::chrono::steady_clock::duration::max(),
    };
    for (const auto wait : waits) {
        StopRequest stop;
        bool slept_through = true;
        std::thread sleeper([&] { slept_through = sleep_for(stop.token(), wait); });
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(stop.request());
        sleeper.join();
        EXPECT_FALSE(slept_through) << wait.count();
    }
}

}  // namespace
}  // namespace varnholt
