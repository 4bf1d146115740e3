// The operator's views of the miner's counts: each a pure function of one
// snapshot, checked to the character; and the counts behind them.
#include <gtest/gtest.h>

#include <array>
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

// The developer's counts: shares found and by outcome, blocks found and by
// outcome, in the order of their enums, and its job time.
PayeeCounts developer_part(std::uint64_t shares_found, std::array<std::uint64_t, 4> shares,
                           std::uint64_t blocks_found, std::array<std::uint64_t, 6> blocks,
                           double job_seconds) {
    // Both arrays are taken by position, so the caller must follow the enums' order: accepted,
    // rejected, failed, dropped for shares; accepted, rejected, height taken, failed, unconfirmed,
    // held back for blocks. {177, 10, 1, 4} therefore means 177 accepted and 4 dropped. The found
    // counts are passed on their own and are not derived from the outcomes.
    PayeeCounts part;
    part.shares.found = shares_found;
    part.shares.ended.counts = shares;
    part.blocks.found = blocks_found;
    part.blocks.ended.counts = blocks;
    part.job_seconds = job_seconds;
    return part;
}

// The user's part of every count by payee: the totals less the developer's.
void split_by_payee(StatusSnapshot& s, const PayeeCounts& developer, double user_job_seconds) {
    // The totals in the snapshot must be final before this runs, since the user's part is computed
    // from them once and does not follow later changes. Whoever alters a total afterwards has to
    // split again, as distinct_counts does.
    PayeeCounts& user = s.by_payee[Payee::User];
    // Starting from an empty part lets a snapshot be split a second time without anything left
    // over from the first.
    user = PayeeCounts{};
    user.shares.found = s.shares.found - developer.shares.found;
    // Each outcome is subtracted on its own: with 1200 shares accepted and 177 of them the
    // developer's, the user gets 1023. The counts are unsigned, so a developer's count above its
    // total would wrap around to a huge number instead of going negative.
    for (std::size_t i = 0; i < s.shares.ended.counts.size(); ++i)
        user.shares.ended.counts[i] = s.shares.ended.counts[i] - developer.shares.ended.counts[i];
    user.blocks.found = s.blocks.found - developer.blocks.found;
    for (std::size_t i = 0; i < s.blocks.ended.counts.size(); ++i)
        user.blocks.ended.counts[i] = s.blocks.ended.counts[i] - developer.blocks.ended.counts[i];
    // Job time is handed in for both payees, as the snapshots built here hold no total to subtract
    // from. The callers choose the two so that they add up to the uptime: 3687.75 + 37.25 = 3725
    // s.
    user.job_seconds = user_job_seconds;
    s.by_payee[Payee::Developer] = developer;
}

// A snapshot whose figures agree with one another, so that it can be checked both as totals and by
// payee. Its pool figures stay at their defaults, which makes it the case of a miner that has made
// no request yet.
StatusSnapshot sample_status() {
    StatusSnapshot s;
    // The fields are filled by position: version, worker, address, tier, kernel, lanes, threads,
    // model. The worker's name holds a double quote, a backslash and a line break, and the model
    // holds quotes, so that each view has to escape them in its own way.
    s.identity = {"2.3.1", "rig \"7\"\\\n",      std::string(64, 'a'), "avx512", "wide", 32,
                  4,       "AMD EPYC 9B45 \"x\""};
    s.uptime_seconds = 3725;
    // The fractions used for times are sums of halves, quarters and eighths, which a double holds
    // exactly at this size. The tests can therefore compare them for equality and expect fixed
    // decimals without rounding.
    s.start_time_seconds = 1765859000.25;
    // The sum of the four threads' counts below: 300000 + 310000 + 320000 + 304567 = 1234567. The
    // 10 s rate agrees in the same way, 120 + 119 + 121 + 120 = 480.
    s.hashes = 1'234'567;
    s.hashrate_10s = 480;
    s.hashrate_60s = 471;
    s.hashrate_15m = 455;
    // The outcomes add up to the shares found, 1200 + 12 + 3 + 1 = 1216, and those of the blocks
    // to 2 + 1 + 0 + 1 + 1 = 5. HeightTaken is not set, so it stays at zero and the rejected
    // blocks in the summary are the refused ones alone.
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
    // Jobs are held by payee from the start and are not touched by split_by_payee; the summary
    // line and the JSON show their sum, 41.
    s.jobs[Payee::User] = 40;
    s.jobs[Payee::Developer] = 1;
    s.stale_jobs = 38;
    s.work_errors = 5;
    s.height = 1041;
    // Time and age describe the same moment of looking: 1765862720.5 + 4.5 is 1765862725, and so
    // is the last accepted share's 1765862722.75 + 2.25. The metrics print the time, the JSON the
    // age.
    s.last_work_time_seconds = 1765862720.5;
    s.last_work_age_seconds = 4.5;
    s.threads = {{300'000, 120}, {310'000, 119}, {320'000, 121}, {304'567, 120}};
    // This has to follow the totals above. Of the 1216 shares found 13 are the developer's, which
    // leaves the user 1203, and of the 1200 accepted the user keeps 1188.
    split_by_payee(s, developer_part(13, {12, 1, 0, 0}, 1, {1, 0, 0, 0, 0, 0}, 37.25), 3687.75);
    s.last_share_accepted_time_seconds = 1765862722.75;
    s.last_share_accepted_age_seconds = 2.25;
    // With 1200 shares accepted the run's luck is 1200 / 1600 = 0.75, and the hour's is 240 / 250
    // = 0.96. The tiny block figure makes the views use an exponent, 1.25e-07, where a fixed
    // number of decimals would show zero.
    s.expected = {.shares = 1600.0, .blocks = 1.25e-7};
    s.last_hour = {.expected_shares = 250.0, .accepted_shares = 240};
    // The process starts half a second before the miner's own start time, so the two start-time
    // metrics have different values and cannot be swapped unseen.
    s.process = ProcessFigures{.cpu_seconds = 12.5,
                               .resident_bytes = 52'428'800,
                               .virtual_bytes = 1'073'741'824,
                               .open_fds = 17,
                               .max_fds = 1024,
                               .start_time_seconds = 1765858999.75};
    return s;
}

// Requests of each route over the run and the last minute, in buckets whose
// bounds make the percentiles plain: the share route's last minute all
// between 0.25 and 0.5 s, a median of 375 ms.
void set_pool_requests(PoolRequestFigures& pool) {
    // The return type is spelled out as a reference because a plain auto would return a copy, and
    // the counts written through it would never reach the pool's figures.
    const auto route = [&pool](PoolRoute r) -> RouteFigures& {
        return pool[static_cast<std::size_t>(r)];
    };
    RouteFigures& work = route(PoolRoute::Work);
    // An index names a bucket by its upper bound in the route's own list: 1 is 0.01 s, 4 is 0.1 s
    // and 12 is the open last one. The buckets hold separate counts, and the metrics add them up
    // as they go: 3 at 0.01, 10 at 0.1 and 12 at +Inf.
    work.run.in_bucket[1] = 3;
    work.run.in_bucket[4] = 7;
    work.run.in_bucket[12] = 2;
    work.run.sum_micros = 4'512'345;
    // The answers account for the same requests as the buckets, 9 + 1 + 2 = 3 + 7 + 2 = 12. Keep
    // the two equal when changing either, as the histogram and the request counter describe the
    // same requests.
    work.run.answers[AnswerClass::Success] = 9;
    work.run.answers[AnswerClass::ClientError] = 1;
    work.run.answers[AnswerClass::NoAnswer] = 2;
    // Percentiles come from the last minute and assume an even spread within a bucket. Four
    // requests between 50 and 100 ms give a median of 50 + 0.5 * 50 = 75 ms and a 90th percentile
    // of 50 + 0.9 * 50 = 95 ms.
    work.last_minute.in_bucket[4] = 4;
    RouteFigures& longpoll = route(PoolRoute::Longpoll);
    // Long-polls have a list of bounds of their own, so the same index means another time here: 7
    // ends at 30 s and 8 at 35 s, where for the other routes they end at 1 s and 2.5 s.
    longpoll.run.in_bucket[7] = 5;
    longpoll.run.in_bucket[8] = 6;
    longpoll.run.sum_micros = 300'500'000;
    longpoll.run.answers[AnswerClass::Success] = 11;
    // Two requests between 30 and 35 s put the median at 32500 ms and the 90th percentile at 30000
    // + 0.9 * 5000 = 34500 ms.
    longpoll.last_minute.in_bucket[8] = 2;
    RouteFigures& share = route(PoolRoute::Share);
    // Thirteen requests end by 0.25 s and seventeen more by 0.5 s, so the running count goes from
    // 13 to 30 and stays there up to +Inf. The answers match it: 25 + 4 + 1 = 30.
    share.run.in_bucket[5] = 13;
    share.run.in_bucket[6] = 17;
    share.run.sum_micros = 9'876'000;
    share.run.answers[AnswerClass::Success] = 25;
    share.run.answers[AnswerClass::ClientError] = 4;
    share.run.answers[AnswerClass::ServerError] = 1;
    share.last_minute.in_bucket[6] = 10;
    // The block route has a request in the run but none in the last minute. Its histogram
    // therefore shows 1, while the JSON shows 0 requests and null for both percentiles, as there
    // is nothing to take them from.
    RouteFigures& block = route(PoolRoute::Block);
    block.run.in_bucket[8] = 1;
    block.run.sum_micros = 1'250'000;
    block.run.answers[AnswerClass::Redirect] = 1;
    RouteFigures& heartbeat = route(PoolRoute::Heartbeat);
    // All 19 lie between 10 and 25 ms. The last minute's six in the same bucket give a median of
    // 10 + 0.5 * 15 = 17.5 ms and a 90th percentile of 10 + 0.9 * 15 = 23.5 ms, which shows that
    // fractions of a millisecond are kept.
    heartbeat.run.in_bucket[2] = 19;
    heartbeat.run.sum_micros = 190'000;
    heartbeat.run.answers[AnswerClass::Success] = 15;
    heartbeat.run.answers[AnswerClass::ServerError] = 3;
    heartbeat.run.answers[AnswerClass::NoAnswer] = 1;
    heartbeat.last_minute.in_bucket[2] = 6;
}

// Every count non-zero and unlike every other, so that a count shown under
// another's name, or left out, changes the text.
StatusSnapshot distinct_counts() {
    // What is not set again below keeps its value from sample_status, such as the 1200 accepted
    // shares, the hashrates and the process figures. A change there also changes the texts
    // expected of this snapshot.
    StatusSnapshot s = sample_status();
    // The worker's name is plain here, since the escaping of odd ones is checked with
    // sample_status. Lanes and threads differ, 4 and 8, so that one printed for the other shows.
    s.identity = {"2.3.1", "rig-7", std::string(64, 'b'), "scalar", "scalar",
                  4,       8,       "Test CPU \"z\""};
    s.shares.ended[ShareOutcome::Dropped] = 6;
    // The total follows the raised dropped count, 1200 + 12 + 3 + 6 = 1221. The blocks' total
    // below does the same: 2 + 7 + 17 + 14 + 9 + 11 = 60.
    s.shares.found = 1221;
    s.blocks.ended[BlockOutcome::Rejected] = 7;
    s.blocks.ended[BlockOutcome::HeightTaken] = 17;
    s.blocks.ended[BlockOutcome::Failed] = 14;
    s.blocks.ended[BlockOutcome::Unconfirmed] = 9;
    s.blocks.ended[BlockOutcome::HeldBack] = 11;
    s.blocks.found = 60;
    s.jobs[Payee::Developer] = 13;
    // The last count steps out of the row so that the eight still add up to the 1234567 hashes
    // taken over from sample_status. The rates run from 60 to 67, each unlike its neighbours, so
    // that a rate shown for the wrong thread changes the text.
    s.threads = {{154'320, 60}, {154'321, 61}, {154'322, 62}, {154'323, 63},
                 {154'324, 64}, {154'325, 65}, {154'326, 66}, {154'306, 67}};
    // The split made in sample_status was of the old totals, so it is done again. The user's
    // height-taken blocks become 17 - 3 = 14 and the blocks found 60 - 28 = 32. Job times of
    // 931.25 and 2793.75 s make the developer's share of the time exactly 0.25.
    split_by_payee(s, developer_part(192, {177, 10, 1, 4}, 28, {1, 5, 3, 8, 4, 10}, 931.25),
                   2793.75);
    // An eighth of a second needs all three decimals of the metrics' timestamps, so a form that
    // rounds to two would fail.
    s.last_share_accepted_time_seconds = 1765862723.125;
    s.last_share_accepted_age_seconds = 1.75;
    set_pool_requests(s.pool);
    return s;
}

// The three views of one snapshot, byte for byte: what dashboards, alerting
// rules and the soak read. Key order, help texts and number forms are all
// part of it. The pool's two kinds of refusal are one count on the summary
// line and in the JSON, two samples in the metrics.
TEST(StatusText, EveryViewOfDistinctCountsToTheByte) {
    const StatusSnapshot s = distinct_counts();
    // Two figures are sums made by the view: rejected=24 is 7 refused plus 17 whose height was
    // taken, and jobs=53 is the user's 40 plus the developer's 13.
    EXPECT_EQ(
        summary_line(s),
        "summary: uptime=3725s hashrate 10s/60s/15m=480/471/455 H/s shares accepted=1200 "
        "rejected=12 failed=3 blocks accepted=2 rejected=24 failed=14 unconfirmed=9 held_back=11 "
        "jobs=53 stale=38 shares_dropped=6 work_errors=5 shares_found=1221 blocks_found=60");
    // Raw string literals keep their line breaks and spaces, so indenting this text or adding an
    // empty line changes what is expected. The text is split into two literals that the compiler
    // joins; the first ends with a line break, so the next family starts on its own line.
    // Timestamps and job seconds have three decimals, while the histogram's sums and the process
    // figures are as short as their value allows.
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
# HELP varnholt_miner_thread_hashes_total Nonces begun by each mining thread; their sum is varnholt_miner_hashes_total.
# TYPE varnholt_miner_thread_hashes_total counter
varnholt_miner_thread_hashes_total{thread="0"} 154320
varnholt_miner_thread_hashes_total{thread="1"} 154321
varnholt_miner_thread_hashes_total{thread="2"} 154322
varnholt_miner_thread_hashes_total{thread="3"} 154323
varnholt_miner_thread_hashes_total{thread="4"} 154324
varnholt_miner_thread_hashes_total{thread="5"} 154325
varnholt_miner_thread_hashes_total{thread="6"} 154326
varnholt_miner_thread_hashes_total{thread="7"} 154306
# HELP varnholt_miner_hashrate Nonces begun per second over the last 10 s report.
# TYPE varnholt_miner_hashrate gauge
varnholt_miner_hashrate 480
# HELP varnholt_miner_shares_total Shares by the pool's answer: accepted (2xx), rejected (other status), failed (no answer) or dropped (never sent).
# TYPE varnholt_miner_shares_total counter
varnholt_miner_shares_total{result="accepted",payee="user"} 1023
varnholt_miner_shares_total{result="accepted",payee="developer"} 177
varnholt_miner_shares_total{result="rejected",payee="user"} 2
varnholt_miner_shares_total{result="rejected",payee="developer"} 10
varnholt_miner_shares_total{result="failed",payee="user"} 2
varnholt_miner_shares_total{result="failed",payee="developer"} 1
varnholt_miner_shares_total{result="dropped",payee="user"} 2
varnholt_miner_shares_total{result="dropped",payee="developer"} 4
# HELP varnholt_miner_hits_total Shares and blocks the mining threads found.
# TYPE varnholt_miner_hits_total counter
varnholt_miner_hits_total{kind="share",payee="user"} 1029
varnholt_miner_hits_total{kind="share",payee="developer"} 192
varnholt_miner_hits_total{kind="block",payee="user"} 32
varnholt_miner_hits_total{kind="block",payee="developer"} 28
# HELP varnholt_miner_blocks_total Blocks by their final outcome: accepted, rejected by the pool (reason refused: it could have won), rejected as its height was taken (reason height_taken: the pool called it stale, or the tip had moved before its answer), failed (no attempt got a verdict), unconfirmed (a copy sent lost its answer and a later one was refused) or held back (an earlier block of the job was accepted).
# TYPE varnholt_miner_blocks_total counter
varnholt_miner_blocks_total{result="accepted",payee="user"} 1
varnholt_miner_blocks_total{result="accepted",payee="developer"} 1
varnholt_miner_blocks_total{result="rejected",reason="refused",payee="user"} 2
varnholt_miner_blocks_total{result="rejected",reason="refused",payee="developer"} 5
varnholt_miner_blocks_total{result="rejected",reason="height_taken",payee="user"} 14
varnholt_miner_blocks_total{result="rejected",reason="height_taken",payee="developer"} 3
varnholt_miner_blocks_total{result="failed",payee="user"} 6
varnholt_miner_blocks_total{result="failed",payee="developer"} 8
varnholt_miner_blocks_total{result="unconfirmed",payee="user"} 5
varnholt_miner_blocks_total{result="unconfirmed",payee="developer"} 4
varnholt_miner_blocks_total{result="held_back",payee="user"} 1
varnholt_miner_blocks_total{result="held_back",payee="developer"} 10
# HELP varnholt_miner_jobs_total Jobs that received work, by whom they mined for.
# TYPE varnholt_miner_jobs_total counter
varnholt_miner_jobs_total{payee="user"} 40
varnholt_miner_jobs_total{payee="developer"} 13
# HELP varnholt_miner_job_seconds_total Seconds spent on jobs that received work, from the work request to the job's end, by whom they mined for.
# TYPE varnholt_miner_job_seconds_total counter
varnholt_miner_job_seconds_total{payee="user"} 2793.750
varnholt_miner_job_seconds_total{payee="developer"} 931.250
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
# HELP varnholt_miner_last_share_accepted_timestamp_seconds Unix time of the last share the pool accepted (0 before the first).
# TYPE varnholt_miner_last_share_accepted_timestamp_seconds gauge
varnholt_miner_last_share_accepted_timestamp_seconds 1765862723.125
# HELP varnholt_miner_start_time_seconds Unix time the miner started.
# TYPE varnholt_miner_start_time_seconds gauge
varnholt_miner_start_time_seconds 1765859000.250
)"
        R"(# HELP varnholt_miner_pool_request_duration_seconds Time of each request to the pool by route, from its start to its end, every retry a request of its own; a long-poll's is how long the pool held it.
# TYPE varnholt_miner_pool_request_duration_seconds histogram
varnholt_miner_pool_request_duration_seconds_bucket{route="work",le="0.005"} 0
varnholt_miner_pool_request_duration_seconds_bucket{route="work",le="0.01"} 3
varnholt_miner_pool_request_duration_seconds_bucket{route="work",le="0.025"} 3
varnholt_miner_pool_request_duration_seconds_bucket{route="work",le="0.05"} 3
varnholt_miner_pool_request_duration_seconds_bucket{route="work",le="0.1"} 10
varnholt_miner_pool_request_duration_seconds_bucket{route="work",le="0.25"} 10
varnholt_miner_pool_request_duration_seconds_bucket{route="work",le="0.5"} 10
varnholt_miner_pool_request_duration_seconds_bucket{route="work",le="1"} 10
varnholt_miner_pool_request_duration_seconds_bucket{route="work",le="2.5"} 10
varnholt_miner_pool_request_duration_seconds_bucket{route="work",le="5"} 10
varnholt_miner_pool_request_duration_seconds_bucket{route="work",le="10"} 10
varnholt_miner_pool_request_duration_seconds_bucket{route="work",le="30"} 10
varnholt_miner_pool_request_duration_seconds_bucket{route="work",le="+Inf"} 12
varnholt_miner_pool_request_duration_seconds_sum{route="work"} 4.512345
varnholt_miner_pool_request_duration_seconds_count{route="work"} 12
varnholt_miner_pool_request_duration_seconds_bucket{route="longpoll",le="0.05"} 0
varnholt_miner_pool_request_duration_seconds_bucket{route="longpoll",le="0.25"} 0
varnholt_miner_pool_request_duration_seconds_bucket{route="longpoll",le="1"} 0
varnholt_miner_pool_request_duration_seconds_bucket{route="longpoll",le="5"} 0
varnholt_miner_pool_request_duration_seconds_bucket{route="longpoll",le="10"} 0
varnholt_miner_pool_request_duration_seconds_bucket{route="longpoll",le="20"} 0
varnholt_miner_pool_request_duration_seconds_bucket{route="longpoll",le="25"} 0
varnholt_miner_pool_request_duration_seconds_bucket{route="longpoll",le="30"} 5
varnholt_miner_pool_request_duration_seconds_bucket{route="longpoll",le="35"} 11
varnholt_miner_pool_request_duration_seconds_bucket{route="longpoll",le="+Inf"} 11
varnholt_miner_pool_request_duration_seconds_sum{route="longpoll"} 300.5
varnholt_miner_pool_request_duration_seconds_count{route="longpoll"} 11
varnholt_miner_pool_request_duration_seconds_bucket{route="share",le="0.005"} 0
varnholt_miner_pool_request_duration_seconds_bucket{route="share",le="0.01"} 0
varnholt_miner_pool_request_duration_seconds_bucket{route="share",le="0.025"} 0
varnholt_miner_pool_request_duration_seconds_bucket{route="share",le="0.05"} 0
varnholt_miner_pool_request_duration_seconds_bucket{route="share",le="0.1"} 0
varnholt_miner_pool_request_duration_seconds_bucket{route="share",le="0.25"} 13
varnholt_miner_pool_request_duration_seconds_bucket{route="share",le="0.5"} 30
varnholt_miner_pool_request_duration_seconds_bucket{route="share",le="1"} 30
varnholt_miner_pool_request_duration_seconds_bucket{route="share",le="2.5"} 30
varnholt_miner_pool_request_duration_seconds_bucket{route="share",le="5"} 30
varnholt_miner_pool_request_duration_seconds_bucket{route="share",le="10"} 30
varnholt_miner_pool_request_duration_seconds_bucket{route="share",le="30"} 30
varnholt_miner_pool_request_duration_seconds_bucket{route="share",le="+Inf"} 30
varnholt_miner_pool_request_duration_seconds_sum{route="share"} 9.876
varnholt_miner_pool_request_duration_seconds_count{route="share"} 30
varnholt_miner_pool_request_duration_seconds_bucket{route="block",le="0.005"} 0
varnholt_miner_pool_request_duration_seconds_bucket{route="block",le="0.01"} 0
varnholt_miner_pool_request_duration_seconds_bucket{route="block",le="0.025"} 0
varnholt_miner_pool_request_duration_seconds_bucket{route="block",le="0.05"} 0
varnholt_miner_pool_request_duration_seconds_bucket{route="block",le="0.1"} 0
varnholt_miner_pool_request_duration_seconds_bucket{route="block",le="0.25"} 0
varnholt_miner_pool_request_duration_seconds_bucket{route="block",le="0.5"} 0
varnholt_miner_pool_request_duration_seconds_bucket{route="block",le="1"} 0
varnholt_miner_pool_request_duration_seconds_bucket{route="block",le="2.5"} 1
varnholt_miner_pool_request_duration_seconds_bucket{route="block",le="5"} 1
varnholt_miner_pool_request_duration_seconds_bucket{route="block",le="10"} 1
varnholt_miner_pool_request_duration_seconds_bucket{route="block",le="30"} 1
varnholt_miner_pool_request_duration_seconds_bucket{route="block",le="+Inf"} 1
varnholt_miner_pool_request_duration_seconds_sum{route="block"} 1.25
varnholt_miner_pool_request_duration_seconds_count{route="block"} 1
varnholt_miner_pool_request_duration_seconds_bucket{route="heartbeat",le="0.005"} 0
varnholt_miner_pool_request_duration_seconds_bucket{route="heartbeat",le="0.01"} 0
varnholt_miner_pool_request_duration_seconds_bucket{route="heartbeat",le="0.025"} 19
varnholt_miner_pool_request_duration_seconds_bucket{route="heartbeat",le="0.05"} 19
varnholt_miner_pool_request_duration_seconds_bucket{route="heartbeat",le="0.1"} 19
varnholt_miner_pool_request_duration_seconds_bucket{route="heartbeat",le="0.25"} 19
varnholt_miner_pool_request_duration_seconds_bucket{route="heartbeat",le="0.5"} 19
varnholt_miner_pool_request_duration_seconds_bucket{route="heartbeat",le="1"} 19
varnholt_miner_pool_request_duration_seconds_bucket{route="heartbeat",le="2.5"} 19
varnholt_miner_pool_request_duration_seconds_bucket{route="heartbeat",le="5"} 19
varnholt_miner_pool_request_duration_seconds_bucket{route="heartbeat",le="10"} 19
varnholt_miner_pool_request_duration_seconds_bucket{route="heartbeat",le="30"} 19
varnholt_miner_pool_request_duration_seconds_bucket{route="heartbeat",le="+Inf"} 19
varnholt_miner_pool_request_duration_seconds_sum{route="heartbeat"} 0.19
varnholt_miner_pool_request_duration_seconds_count{route="heartbeat"} 19
# HELP varnholt_miner_pool_requests_total Requests to the pool by route and by the class of their status; error: no whole answer (transport error, time-out, connection cut off).
# TYPE varnholt_miner_pool_requests_total counter
varnholt_miner_pool_requests_total{route="work",class="2xx"} 9
varnholt_miner_pool_requests_total{route="work",class="3xx"} 0
varnholt_miner_pool_requests_total{route="work",class="4xx"} 1
varnholt_miner_pool_requests_total{route="work",class="5xx"} 0
varnholt_miner_pool_requests_total{route="work",class="error"} 2
varnholt_miner_pool_requests_total{route="longpoll",class="2xx"} 11
varnholt_miner_pool_requests_total{route="longpoll",class="3xx"} 0
varnholt_miner_pool_requests_total{route="longpoll",class="4xx"} 0
varnholt_miner_pool_requests_total{route="longpoll",class="5xx"} 0
varnholt_miner_pool_requests_total{route="longpoll",class="error"} 0
varnholt_miner_pool_requests_total{route="share",class="2xx"} 25
varnholt_miner_pool_requests_total{route="share",class="3xx"} 0
varnholt_miner_pool_requests_total{route="share",class="4xx"} 4
varnholt_miner_pool_requests_total{route="share",class="5xx"} 1
varnholt_miner_pool_requests_total{route="share",class="error"} 0
varnholt_miner_pool_requests_total{route="block",class="2xx"} 0
varnholt_miner_pool_requests_total{route="block",class="3xx"} 1
varnholt_miner_pool_requests_total{route="block",class="4xx"} 0
varnholt_miner_pool_requests_total{route="block",class="5xx"} 0
varnholt_miner_pool_requests_total{route="block",class="error"} 0
varnholt_miner_pool_requests_total{route="heartbeat",class="2xx"} 15
varnholt_miner_pool_requests_total{route="heartbeat",class="3xx"} 0
varnholt_miner_pool_requests_total{route="heartbeat",class="4xx"} 0
varnholt_miner_pool_requests_total{route="heartbeat",class="5xx"} 3
varnholt_miner_pool_requests_total{route="heartbeat",class="error"} 1
# HELP varnholt_miner_paused 1 while mining is paused, else 0.
# TYPE varnholt_miner_paused gauge
varnholt_miner_paused 0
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
    // Keys are in alphabetical order at each level, which is why 15m stands before 60s. Whole
    // numbers held as doubles keep their ".0", as in 1600.0, while counts have none. The rejected
    // blocks are sums for each payee too, 5 + 3 = 8 for the developer and 2 + 14 = 16 for the
    // user. Both histories are empty arrays because the snapshot holds no reports or verdicts.
    EXPECT_EQ(
        summary_json(s),
        R"({"address":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","blocks":{"accepted":2,"failed":14,"found":60,"held_back":11,"rejected":24,"unconfirmed":9},"developer_job_time_share":0.25,"developer_jobs":13,"hashes":1234567,"hashrate":{"10s":480,"15m":455,"60s":471},"hashrate_history":[],"height":1041,"jobs":53,"kernel":"scalar","lanes":4,"last_share_accepted_age_s":1.75,"last_work_age_s":4.5,)"
        R"("luck":{"accepted_shares":1200,"expected_blocks":1.25e-07,"expected_shares":1600.0,"hour":{"accepted_shares":240,"expected_shares":250.0,"ratio":0.96},"ratio":0.75},)"
        R"("model":"Test CPU \"z\"","paused":false,)"
        R"("payees":{"developer":{"blocks":{"accepted":1,"failed":8,"found":28,"held_back":10,"rejected":8,"unconfirmed":4},"job_seconds":931.25,"jobs":13,"shares":{"accepted":177,"dropped":4,"failed":1,"found":192,"rejected":10}},"user":{"blocks":{"accepted":1,"failed":6,"found":32,"held_back":1,"rejected":16,"unconfirmed":5},"job_seconds":2793.75,"jobs":40,"shares":{"accepted":1023,"dropped":2,"failed":2,"found":1029,"rejected":2}}},)"
        R"("per_thread":[{"hashes":154320,"hashrate_10s":60,"thread":0},{"hashes":154321,"hashrate_10s":61,"thread":1},{"hashes":154322,"hashrate_10s":62,"thread":2},{"hashes":154323,"hashrate_10s":63,"thread":3},{"hashes":154324,"hashrate_10s":64,"thread":4},{"hashes":154325,"hashrate_10s":65,"thread":5},{"hashes":154326,"hashrate_10s":66,"thread":6},{"hashes":154306,"hashrate_10s":67,"thread":7}],)"
        R"("pool":{"block":{"median_ms":null,"p90_ms":null,"requests":0},"heartbeat":{"median_ms":17.5,"p90_ms":23.5,"requests":6},"longpoll":{"median_ms":32500.0,"p90_ms":34500.0,"requests":2},"share":{"median_ms":375.0,"p90_ms":475.0,"requests":10},"work":{"median_ms":75.0,"p90_ms":95.0,"requests":4}},)"
        R"("recent_shares":[],"shares":{"accepted":1200,"dropped":6,"failed":3,"found":1221,"rejected":12},"stale_jobs":38,"threads":8,"tier":"scalar","uptime_s":3725,"version":"2.3.1","work_errors":5,"worker":"rig-7"})");
}

// The summary line is checked at two ends: a snapshot nothing was written to, where each field
// must still be printed as 0, and sample_status, where jobs=41 is again the sum over both payees.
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
    // The model stands between quotes, so quotes within it must be escaped or a reader of the line
    // would end the value too early. After the C++ escapes are resolved the expected text is
    // model="AMD EPYC 9B45 \"x\"". An empty model keeps its pair of quotes, as the next check
    // shows.
    EXPECT_EQ(cpu_line(sample_status().identity),
              "cpu: tier=avx512 kernel=wide lanes=32 threads=4 model=\"AMD EPYC 9B45 \\\"x\\\"\"");
    EXPECT_EQ(cpu_line(MinerIdentity{"", "", "", "scalar", "scalar", 4, 1, ""}),
              "cpu: tier=scalar kernel=scalar lanes=4 threads=1 model=\"\"");
}

// Before any request to the pool every route's series are there, at 0.
std::vector<std::string> idle_pool_histogram() {
    // The bounds are written out here as text, apart from the code under test, so a bound that is
    // moved, added or printed in another form fails. Four routes give 13 buckets, a sum and a
    // count each, and the long-poll 10 buckets and the same two: 72 samples in all.
    const std::vector<std::string> request_bounds = {"0.005", "0.01", "0.025", "0.05", "0.1",
                                                     "0.25",  "0.5",  "1",     "2.5",  "5",
                                                     "10",    "30",   "+Inf"};
    const std::vector<std::string> longpoll_bounds = {"0.05", "0.25", "1",  "5",  "10",
                                                      "20",   "25",   "30", "35", "+Inf"};
    const std::string name = "varnholt_miner_pool_request_duration_seconds";
    std::vector<std::string> samples;
    for (const std::string route : {"work", "longpoll", "share", "block", "heartbeat"}) {
        // The closing brace is left off on purpose: the buckets add their le label before it,
        // while the sum and the count close it at once.
        const std::string of_route = "{route=\"" + route + "\"";
        // Both choices are named vectors of the same type, so the loop runs over one of them
        // directly and not over a temporary copy. The bounds go up, with +Inf last, and the sum
        // and count follow the buckets.
        for (const std::string& le : route == "longpoll" ? longpoll_bounds : request_bounds)
            samples.push_back(name + "_bucket" + of_route + ",le=\"" + le + "\"} 0");
        samples.push_back(name + "_sum" + of_route + "} 0");
        samples.push_back(name + "_count" + of_route + "} 0");
    }
    return samples;
}
// Five classes for each of five routes make 25 samples, with the route changing slowest. The order
// counts, as the test below compares line by line.
std::vector<std::string> idle_pool_requests() {
    std::vector<std::string> samples;
    for (const std::string route : {"work", "longpoll", "share", "block", "heartbeat"}) {
        for (const std::string answer : {"2xx", "3xx", "4xx", "5xx", "error"})
            samples.push_back("varnholt_miner_pool_requests_total{route=\"" + route +
                              "\",class=\"" + answer + "\"} 0");
    }
    return samples;
}

TEST(StatusText, MetricsTextIsTheWholeExposition) {
    // Every family in the order of the exposition: its type and its samples to
    // the character. The help texts are prose for people; each family has one.
    struct Family {
        std::string name;
        std::string type;
        // The samples are compared in this order, one line each, so a series added to the metrics
        // must be entered here at its exact place.
        std::vector<std::string> samples;
    };
    // The worker's label passes two steps. Its line break is first written out as \x0a, then
    // backslashes and quotes are escaped for the label. The name's own backslash thus becomes two,
    // and the one before x0a becomes two more, which gives the four in a row. A raw line break
    // would have cut the sample in half.
    const Family families[] = {
        {"varnholt_miner_info",
         "gauge",
         {R"(varnholt_miner_info{version="2.3.1",tier="avx512",kernel="wide",worker="rig \"7\"\\\\x0a"} 1)"}},
        {"varnholt_miner_threads", "gauge", {"varnholt_miner_threads 4"}},
        {"varnholt_miner_hashes_total", "counter", {"varnholt_miner_hashes_total 1234567"}},
        {"varnholt_miner_thread_hashes_total",
         "counter",
         {R"(varnholt_miner_thread_hashes_total{thread="0"} 300000)",
          R"(varnholt_miner_thread_hashes_total{thread="1"} 310000)",
          R"(varnholt_miner_thread_hashes_total{thread="2"} 320000)",
          R"(varnholt_miner_thread_hashes_total{thread="3"} 304567)"}},
        {"varnholt_miner_hashrate", "gauge", {"varnholt_miner_hashrate 480"}},
        {"varnholt_miner_shares_total",
         "counter",
         {R"(varnholt_miner_shares_total{result="accepted",payee="user"} 1188)",
          R"(varnholt_miner_shares_total{result="accepted",payee="developer"} 12)",
          R"(varnholt_miner_shares_total{result="rejected",payee="user"} 11)",
          R"(varnholt_miner_shares_total{result="rejected",payee="developer"} 1)",
          R"(varnholt_miner_shares_total{result="failed",payee="user"} 3)",
          R"(varnholt_miner_shares_total{result="failed",payee="developer"} 0)",
          R"(varnholt_miner_shares_total{result="dropped",payee="user"} 1)",
          R"(varnholt_miner_shares_total{result="dropped",payee="developer"} 0)"}},
        {"varnholt_miner_hits_total",
         "counter",
         {R"(varnholt_miner_hits_total{kind="share",payee="user"} 1203)",
          R"(varnholt_miner_hits_total{kind="share",payee="developer"} 13)",
          R"(varnholt_miner_hits_total{kind="block",payee="user"} 4)",
          R"(varnholt_miner_hits_total{kind="block",payee="developer"} 1)"}},
        {"varnholt_miner_blocks_total",
         "counter",
         {R"(varnholt_miner_blocks_total{result="accepted",payee="user"} 1)",
          R"(varnholt_miner_blocks_total{result="accepted",payee="developer"} 1)",
          R"(varnholt_miner_blocks_total{result="rejected",reason="refused",payee="user"} 1)",
          R"(varnholt_miner_blocks_total{result="rejected",reason="refused",payee="developer"} 0)",
          R"(varnholt_miner_blocks_total{result="rejected",reason="height_taken",payee="user"} 0)",
          R"(varnholt_miner_blocks_total{result="rejected",reason="height_taken",payee="developer"} 0)",
          R"(varnholt_miner_blocks_total{result="failed",payee="user"} 0)",
          R"(varnholt_miner_blocks_total{result="failed",payee="developer"} 0)",
          R"(varnholt_miner_blocks_total{result="unconfirmed",payee="user"} 1)",
          R"(varnholt_miner_blocks_total{result="unconfirmed",payee="developer"} 0)",
          R"(varnholt_miner_blocks_total{result="held_back",payee="user"} 1)",
          R"(varnholt_miner_blocks_total{result="held_back",payee="developer"} 0)"}},
        {"varnholt_miner_jobs_total",
         "counter",
         {R"(varnholt_miner_jobs_total{payee="user"} 40)",
          R"(varnholt_miner_jobs_total{payee="developer"} 1)"}},
        {"varnholt_miner_job_seconds_total",
         "counter",
         {R"(varnholt_miner_job_seconds_total{payee="user"} 3687.750)",
          R"(varnholt_miner_job_seconds_total{payee="developer"} 37.250)"}},
        {"varnholt_miner_stale_jobs_total", "counter", {"varnholt_miner_stale_jobs_total 38"}},
        {"varnholt_miner_work_errors_total", "counter", {"varnholt_miner_work_errors_total 5"}},
        {"varnholt_miner_height", "gauge", {"varnholt_miner_height 1041"}},
        {"varnholt_miner_last_work_timestamp_seconds",
         "gauge",
         {"varnholt_miner_last_work_timestamp_seconds 1765862720.500"}},
        {"varnholt_miner_last_share_accepted_timestamp_seconds",
         "gauge",
         {"varnholt_miner_last_share_accepted_timestamp_seconds 1765862722.750"}},
        {"varnholt_miner_start_time_seconds",
         "gauge",
         {"varnholt_miner_start_time_seconds 1765859000.250"}},
        {"varnholt_miner_pool_request_duration_seconds", "histogram", idle_pool_histogram()},
        {"varnholt_miner_pool_requests_total", "counter", idle_pool_requests()},
        {"varnholt_miner_paused", "gauge", {"varnholt_miner_paused 0"}},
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
    // This is checked on the whole text because std::getline below drops line ends and reads a
    // last line without one just the same.
    EXPECT_TRUE(text.ends_with("\n"));
    std::istringstream lines(text);
    std::string line;
    for (const Family& family : families) {
        const std::string help = "# HELP " + family.name + " ";
        // A missing line stops the test here, since the checks that follow would otherwise look at
        // the line read before and report a misleading difference.
        ASSERT_TRUE(std::getline(lines, line)) << family.name;
        // The line must be longer than its fixed beginning, which demands some help text without
        // fixing the words. The wording itself is compared in the test of distinct counts.
        EXPECT_TRUE(line.starts_with(help) && line.size() > help.size()) << line;
        ASSERT_TRUE(std::getline(lines, line)) << family.name;
        EXPECT_EQ(line, "# TYPE " + family.name + " " + family.type);
        for (const std::string& sample : family.samples) {
            ASSERT_TRUE(std::getline(lines, line)) << sample;
            EXPECT_EQ(line, sample);
        }
    }
    // Nothing may follow the last family. Without this check a new family at the end would pass
    // unseen, as the loop reads just as many lines as it expects.
    EXPECT_FALSE(std::getline(lines, line)) << "more than the families above: " << line;
    // Before the first work request, and the first accepted share, the
    // timestamps are a plain zero.
    EXPECT_NE(
        metrics_text(StatusSnapshot{}).find("\nvarnholt_miner_last_work_timestamp_seconds 0.000\n"),
        std::string::npos);
    // The line break at the front ties the match to the start of a line, so the name within a help
    // or type line cannot satisfy it. The one at the end makes sure that the value is 0.000 and no
    // longer number that begins the same way.
    EXPECT_NE(metrics_text(StatusSnapshot{})
                  .find("\nvarnholt_miner_last_share_accepted_timestamp_seconds 0.000\n"),
              std::string::npos);
}

// The JSON is parsed first, so values are compared and not bytes: key order and spacing play no
// part here, in contrast to the test of distinct counts.
TEST(StatusText, SummaryJsonHoldsTheSameCounts) {
    const nlohmann::json json = nlohmann::json::parse(summary_json(sample_status()));
    EXPECT_EQ(json["version"], "2.3.1");
    // After parsing, the quote, the backslash and the line break are back as they were, so the
    // JSON escapes lose nothing. The metrics, by contrast, show the line break as \x0a.
    EXPECT_EQ(json["worker"], "rig \"7\"\\\n");
    EXPECT_EQ(json["address"], std::string(64, 'a'));
    EXPECT_EQ(json["tier"], "avx512");
    EXPECT_EQ(json["kernel"], "wide");
    EXPECT_EQ(json["lanes"], 32);
    EXPECT_EQ(json["threads"], 4);
    EXPECT_EQ(json["uptime_s"], 3725);
    EXPECT_EQ(json["height"], 1041);
    // Objects are compared whole, so an extra key fails just as a missing one does. The order in
    // which the expected keys are written does not matter.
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
    // The split by payee beside the totals, each payee's parts summing to them.
    EXPECT_EQ(
        json["payees"]["developer"]["shares"],
        (nlohmann::json{
            {"found", 13}, {"accepted", 12}, {"rejected", 1}, {"failed", 0}, {"dropped", 0}}));
    // The user's part is the total less the developer's, 1200 - 12 = 1188 accepted shares, and
    // likewise 5 - 1 = 4 blocks found.
    EXPECT_EQ(json["payees"]["user"]["shares"]["accepted"], 1188);
    EXPECT_EQ(json["payees"]["user"]["blocks"]["found"], 4);
    EXPECT_EQ(json["payees"]["developer"]["jobs"], 1);
    EXPECT_EQ(json["payees"]["user"]["job_seconds"], 3687.75);
    // The divisor is the job time of both payees, 37.25 + 3687.75 = 3725. Writing the expected
    // value as the same division yields the same double, so exact equality can be asked for.
    EXPECT_EQ(json["developer_job_time_share"], 37.25 / 3725.0);
    // A thread's number is its place in the array, and the rate shown beside its count is its own,
    // not the miner's.
    EXPECT_EQ(json["per_thread"][3],
              (nlohmann::json{{"thread", 3}, {"hashes", 304567}, {"hashrate_10s", 120}}));
    EXPECT_EQ(json["last_share_accepted_age_s"], 2.25);
    EXPECT_EQ(json["paused"], false);
    // The parsed document is const on purpose. On a changeable one, operator[] would add a missing
    // key as null, and the two checks for null below would pass even if the view had left the ages
    // out.
    const nlohmann::json empty = nlohmann::json::parse(summary_json(StatusSnapshot{}));
    // An age that does not exist yet is null and not 0, which would read as "just now". The
    // metrics use a zero timestamp for the same state.
    EXPECT_TRUE(empty["last_work_age_s"].is_null());
    EXPECT_TRUE(empty["last_share_accepted_age_s"].is_null());
    // With no job time for either payee the share would be 0 / 0, which is not a number and has no
    // form in JSON. The view has to give 0.0 in that case.
    EXPECT_EQ(empty["developer_job_time_share"], 0.0) << "no job time yet";
    EXPECT_EQ(empty["per_thread"], nlohmann::json::array());
    EXPECT_EQ(empty["hashrate_history"], nlohmann::json::array());
    EXPECT_EQ(empty["recent_shares"], nlohmann::json::array());
}

// Each test gets a fresh set of stats for two mining threads. Times are passed to the calls as
// offsets from t0_ instead of being waited for, so tests that cover hours finish at once and give
// the same figures on each run.
class Stats : public ::testing::Test {
  protected:
    using Clock = MinerStats::SteadyClock;
    // The test and the stats share this one object: nonces added here are seen by the next
    // snapshot without any further call. It must stay above stats_, as must t0_, because members
    // are initialised in the order of their declaration and stats_ takes both.
    std::shared_ptr<ThreadHashCounts> counter_ = std::make_shared<ThreadHashCounts>(2);
    Clock::time_point t0_ = Clock::now();
    MinerStats stats_{MinerIdentity{}, counter_, t0_, std::chrono::system_clock::now()};
};

// The longer figures average what their window holds so far, then the
// window itself.
TEST_F(Stats, HashrateFiguresOverTheirWindows) {
    // Ticks are 10 s apart, so adding 1000 means 100 a second and adding 4000 means 400. The
    // change comes after tick 5, at 50 s.
    for (int tick = 1; tick <= 100; ++tick) {
        // 100 nonces a second for the first 50 s, 400 from then on.
        counter_->of(0).fetch_add(tick <= 5 ? 1000 : 4000);
        // The reading gets the total so far, its time, the rate of the last report and the rates
        // by thread, left empty here. The rate handed in is the 10 s figure; the longer ones must
        // come out of the totals and times.
        stats_.hashrate_reading(counter_->total(), t0_ + tick * 10s, tick <= 5 ? 100 : 400, {});
        // At 30 s neither longer window is full. Both must divide by the time that has passed,
        // 3000 nonces / 30 s = 100; dividing by the full 60 s would give 50.
        if (tick == 3) {
            const StatusSnapshot early = stats_.snapshot(t0_ + 30s);
            EXPECT_EQ(early.hashrate_10s, 100u);
            EXPECT_EQ(early.hashrate_60s, 100u) << "30 s held so far";
            EXPECT_EQ(early.hashrate_15m, 100u);
            EXPECT_EQ(early.uptime_seconds, 30u);
        }
    }
    // At 1000 s the 15 min window reaches back to 100 s, well past the change of rate at 50 s, so
    // all three figures agree on 400. An average over the whole run would give 385000 / 1000 =
    // 385.
    const StatusSnapshot late = stats_.snapshot(t0_ + 1000s);
    EXPECT_EQ(late.hashrate_10s, 400u);
    EXPECT_EQ(late.hashrate_60s, 400u);
    EXPECT_EQ(late.hashrate_15m, 400u) << "the first 100 s lie outside the last 15 min";
    EXPECT_EQ(late.hashes, 5000u + 95 * 4000u);
}

// Each thread's count and its rate over the last report; the run's count is
// their sum, read at the same look.
TEST_F(Stats, ThreadCountsAndRates) {
    EXPECT_EQ(stats_.snapshot(t0_).threads.size(), 2u) << "every thread from the start";
    counter_->of(0).fetch_add(700);
    counter_->of(1).fetch_add(300);
    // The report covers 10 s: 700 and 300 nonces make 70 and 30 a second, and 100 together.
    stats_.hashrate_reading(1000, t0_ + 10s, 100, {70, 30});
    // These five come after the report. The snapshot must count them at once, 305 for the thread
    // and 1005 for the run, while the rates stay at the last report's 30 and 100 until the next
    // one.
    counter_->of(1).fetch_add(5);
    const StatusSnapshot s = stats_.snapshot(t0_ + 11s);
    ASSERT_EQ(s.threads.size(), 2u);
    EXPECT_EQ(s.threads[0].hashes, 700u);
    EXPECT_EQ(s.threads[0].hashrate_10s, 70u);
    EXPECT_EQ(s.threads[1].hashes, 305u);
    EXPECT_EQ(s.threads[1].hashrate_10s, 30u);
    EXPECT_EQ(s.hashes, 1005u);
    EXPECT_EQ(s.hashrate_10s, 100u);
}

// The status page's past: the last 90 reports' rates and the last 20
// verdicts, oldest first, in the snapshot and in /summary alike.
TEST_F(Stats, RecentRatesAndVerdictsKeepTheirLastOnes) {
    // With times counted from the epoch, a verdict's time in seconds is simply its number in the
    // loop below.
    const std::chrono::system_clock::time_point epoch{};
    // Each report's rate is its own number, so the values in the history tell which reports were
    // kept.
    for (std::uint64_t tick = 1; tick <= 100; ++tick) {
        stats_.hashrate_reading(0, t0_ + tick * 10s, tick, {});
        // While fewer reports than the limit have come in, the history holds just those and is not
        // padded with zeros.
        if (tick == 3) {
            EXPECT_EQ(stats_.snapshot(t0_ + 30s).hashrate_history,
                      (std::vector<std::uint64_t>{1, 2, 3}));
        }
    }
    const std::array outcomes{ShareOutcome::Accepted, ShareOutcome::Rejected, ShareOutcome::Failed};
    // Verdicts are numbered 0 to 24, and the number gives the round trip in ms, the time in
    // seconds and, by its remainder of 3, the outcome. The last 20 are therefore 5 to 24.
    for (int i = 0; i < 25; ++i)
        stats_.share_verdict(outcomes[i % 3], std::chrono::milliseconds(i), epoch + i * 1s);
    const StatusSnapshot s = stats_.snapshot(t0_ + 1000s);
    // The size is asserted before the ends are looked at, as front() and back() of an empty vector
    // are undefined. Of 100 reports the last 90 remain, from 11 to 100.
    ASSERT_EQ(s.hashrate_history.size(), MinerStats::HASHRATE_HISTORY);
    EXPECT_EQ(s.hashrate_history.front(), 11u);
    EXPECT_EQ(s.hashrate_history.back(), 100u);
    ASSERT_EQ(s.recent_verdicts.size(), MinerStats::RECENT_VERDICTS);
    EXPECT_EQ(s.recent_verdicts.front().round_trip_ms, 5.0);
    EXPECT_EQ(s.recent_verdicts.back().round_trip_ms, 24.0);
    const nlohmann::json json = nlohmann::json::parse(summary_json(s));
    EXPECT_EQ(json["hashrate_history"], nlohmann::json(s.hashrate_history));
    ASSERT_EQ(json["recent_shares"].size(), MinerStats::RECENT_VERDICTS);
    // The oldest verdict kept is number 5, and 5 % 3 = 2 makes it a failed one. The last is number
    // 24, with remainder 0 and thus accepted, and the one before it, 23, is failed again. This
    // fixes both the order and where the list was cut.
    EXPECT_EQ(json["recent_shares"][0],
              (nlohmann::json{{"outcome", "failed"}, {"round_trip_ms", 5.0}, {"time", 5.0}}));
    EXPECT_EQ(json["recent_shares"][19]["outcome"], "accepted");
    EXPECT_EQ(json["recent_shares"][18]["outcome"], "failed");
}

TEST_F(Stats, JobsWorkAndBlocks) {
    // The second argument is the chain height. The snapshot shows that of the job started last, 8,
    // whichever payee it was for.
    stats_.job_started(Payee::User, 7);
    stats_.job_started(Payee::Developer, 8);
    // Ending a job adds its seconds to its payee, 2.5 + 1.0 = 3.5 for the user. It does not count
    // jobs: the user has two endings here but one start, and the count stays 1.
    stats_.job_ended(Payee::User, 2.5);
    stats_.job_ended(Payee::Developer, 0.75);
    stats_.job_ended(Payee::User, 1.0);
    stats_.job_went_stale();
    // A failed request raises the error count; the successful one after it sets the time of the
    // last work. Each event carries two clocks: the wall clock for the timestamp, and the steady
    // one for the age, 5 - 2 = 3 s, which a change of the system's time cannot disturb.
    stats_.work_request(false, t0_ + 1s, std::chrono::system_clock::time_point{});
    const auto wall = std::chrono::system_clock::time_point{} + 1765862720s;
    stats_.work_request(true, t0_ + 2s, wall);
    // Two dropped shares are counted in one call. They must leave the time of the last accepted
    // share unset, as no answer of the pool stands behind them.
    stats_.share_ended(ShareOutcome::Dropped, Payee::User, 2, t0_ + 2s, wall);
    EXPECT_FALSE(stats_.snapshot(t0_ + 2s).last_share_accepted_time_seconds)
        << "nothing before the first accepted share";
    // The sender's threads may tell an earlier answer after a later one.
    stats_.share_ended(ShareOutcome::Accepted, Payee::Developer, 1, t0_ + 4s, wall + 2s);
    // This answer came a second before the one already told, so it is counted but must not move
    // the time back. The snapshot keeps the later one, 1765862720 + 2 as the time and 5 - 4 = 1 s
    // as the age.
    stats_.share_ended(ShareOutcome::Accepted, Payee::User, 1, t0_ + 3s, wall + 1s);
    EXPECT_FALSE(stats_.snapshot(t0_ + 5s).paused);
    // No time is given, so the call's default is used. The pause has to show in the next snapshot
    // and must leave the counts as they are.
    stats_.set_paused(true);
    const StatusSnapshot s = stats_.snapshot(t0_ + 5s);
    EXPECT_TRUE(s.paused);
    EXPECT_EQ(s.last_share_accepted_time_seconds, 1765862722.0);
    EXPECT_EQ(s.last_share_accepted_age_seconds, 1.0);
    EXPECT_EQ(s.by_payee[Payee::User].job_seconds, 3.5);
    EXPECT_EQ(s.by_payee[Payee::Developer].job_seconds, 0.75);
    EXPECT_EQ(s.by_payee[Payee::Developer].shares.ended[ShareOutcome::Accepted], 1u);
    EXPECT_EQ(s.shares.ended[ShareOutcome::Accepted], 2u);
    EXPECT_EQ(s.jobs[Payee::User], 1u);
    EXPECT_EQ(s.jobs[Payee::Developer], 1u);
    EXPECT_EQ(s.stale_jobs, 1u);
    EXPECT_EQ(s.height, 8u);
    EXPECT_EQ(s.work_errors, 1u);
    EXPECT_EQ(s.last_work_time_seconds, 1765862720.0);
    EXPECT_EQ(s.last_work_age_seconds, 3.0);
    EXPECT_EQ(s.shares.ended[ShareOutcome::Dropped], 2u);
}

TEST_F(Stats, HitsCountedByHowTheyEnded) {
    const BlockOutcome blocks[] = {BlockOutcome::Accepted,    BlockOutcome::Rejected,
                                   BlockOutcome::HeightTaken, BlockOutcome::Failed,
                                   BlockOutcome::Unconfirmed, BlockOutcome::HeldBack};
    const ShareOutcome shares[] = {ShareOutcome::Accepted, ShareOutcome::Rejected,
                                   ShareOutcome::Failed, ShareOutcome::Dropped};
    // Each outcome once more than the one before it, and the developer's
    // ten times the user's, so that a count landing in the wrong place shows.
    const std::pair<Payee, std::uint64_t> payees[] = {{Payee::User, 1}, {Payee::Developer, 10}};
    const auto wall = std::chrono::system_clock::now();
    // The number of times runs on from the blocks into the shares: 1 to 6 for the block outcomes,
    // then 7 to 10 for the share outcomes. No two counts of a payee are equal, so blocks cannot
    // pass for shares either.
    for (const auto& [payee, scale] : payees) {
        std::uint64_t times = 1;
        for (const BlockOutcome outcome : blocks) {
            // Finding and ending are separate calls, since a hit is found before its outcome is
            // known. Blocks are ended one at a time, while share_ended takes the number of shares
            // that ended together.
            for (std::uint64_t i = 0; i < times * scale; ++i) {
                stats_.block_found(payee);
                stats_.block_ended(outcome, payee);
            }
            ++times;
        }
        for (const ShareOutcome outcome : shares) {
            for (std::uint64_t i = 0; i < times * scale; ++i)
                stats_.share_found(payee);
            stats_.share_ended(outcome, payee, times * scale, t0_, wall);
            ++times;
        }
    }
    const StatusSnapshot s = stats_.snapshot(t0_ + 1s);
    for (const auto& [payee, scale] : payees) {
        const PayeeCounts& part = s.by_payee[payee];
        std::uint64_t times = 1;
        // The order of outcomes is the same as when they were counted, so times++ retraces the
        // same numbers. The test macro evaluates its arguments once, so the step is taken once for
        // each outcome.
        for (const BlockOutcome outcome : blocks)
            EXPECT_EQ(part.blocks.ended[outcome], scale * times++);
        for (const ShareOutcome outcome : shares)
            EXPECT_EQ(part.shares.ended[outcome], scale * times++);
        // For the user that is 21 blocks and 34 shares, for the developer 210 and 340. Found
        // counts come from their own calls, so they are checked against the sum of the outcomes
        // and not read from it.
        EXPECT_EQ(part.blocks.found, scale * (1 + 2 + 3 + 4 + 5 + 6));
        EXPECT_EQ(part.shares.found, scale * (7 + 8 + 9 + 10));
    }
    std::uint64_t times = 1;
    // A count of n for the user and 10 n for the developer makes 11 n in total: 11 accepted
    // blocks, 22 rejected ones, up to 110 dropped shares.
    for (const BlockOutcome outcome : blocks)
        EXPECT_EQ(s.blocks.ended[outcome], 11 * times++) << "the totals are the payees' sums";
    for (const ShareOutcome outcome : shares)
        EXPECT_EQ(s.shares.ended[outcome], 11 * times++);
    EXPECT_EQ(s.blocks.found, 11u * (1 + 2 + 3 + 4 + 5 + 6));
    EXPECT_EQ(s.shares.found, 11u * (7 + 8 + 9 + 10));
}

// Each job's tested nonces times its chances, the jobs before it settled;
// the hour's figures are the run's less those kept an hour before.
TEST_F(Stats, ExpectedHitsOfEveryJobAndOfTheLastHour) {
    EXPECT_EQ(stats_.snapshot(t0_).expected.shares, 0.0) << "before the first job";
    // This counter belongs to the job and holds the nonces it has tested. The stats keep hold of
    // it and read it at each snapshot, so the 6400 added after job_mining are still seen.
    auto first = std::make_shared<std::atomic<std::uint64_t>>(0);
    // Chances that are powers of two keep the products exact: 6400 / 64 = 100 shares and 6400 /
    // 1024 = 6.25 blocks.
    stats_.job_mining({.share = 1.0 / 64, .block = 1.0 / 1024}, first);
    first->fetch_add(6400);
    StatusSnapshot s = stats_.snapshot(t0_);
    EXPECT_DOUBLE_EQ(s.expected.shares, 100.0);
    EXPECT_DOUBLE_EQ(s.expected.blocks, 6.25);
    auto second = std::make_shared<std::atomic<std::uint64_t>>(0);
    // Starting the second job settles the first at its own chances. The new ones apply to the new
    // counter alone: 100 + 10 * 0.5 = 105 shares, while a block chance of 0 leaves the 6.25 as it
    // was. Using the new chance for the old nonces would give 3205.
    stats_.job_mining({.share = 0.5, .block = 0.0}, second);
    second->fetch_add(10);
    s = stats_.snapshot(t0_);
    EXPECT_DOUBLE_EQ(s.expected.shares, 105.0) << "the first job's settled, the second's so far";
    EXPECT_DOUBLE_EQ(s.expected.blocks, 6.25);

    // Two hours of reports every 10 s, 10 shares expected and 9 accepted
    // between two.
    for (int tick = 1; tick <= 720; ++tick) {
        // Twenty nonces at a chance of 0.5 make the 10 expected shares of each report. Nonces and
        // accepted shares are added before the report of the same instant, so that what is kept
        // for that time includes them.
        second->fetch_add(20);
        stats_.share_ended(ShareOutcome::Accepted, Payee::User, 9, t0_ + tick * 10s,
                           std::chrono::system_clock::now());
        stats_.hashrate_reading(counter_->total(), t0_ + tick * 10s, 0, {});
        // After half an hour there is nothing from an hour ago to subtract, so the figure is the
        // whole run's, with the 105 from before the loop: 105 + 180 * 10 = 1905 expected and 180 *
        // 9 = 1620 accepted.
        if (tick == 180) {
            s = stats_.snapshot(t0_ + 1800s);
            EXPECT_DOUBLE_EQ(s.last_hour.expected_shares, 105.0 + 1800.0) << "the run so far";
            EXPECT_EQ(s.last_hour.accepted_shares, 1620u);
        }
    }
    // After two hours the figures kept at 3600 s are subtracted: 7305 - 3705 = 3600 expected and
    // 6480 - 3240 = 3240 accepted. The 105 from the start drop out, as they lie in both.
    s = stats_.snapshot(t0_ + 7200s);
    EXPECT_DOUBLE_EQ(s.expected.shares, 105.0 + 7200.0);
    EXPECT_EQ(s.shares.ended[ShareOutcome::Accepted], 6480u);
    EXPECT_DOUBLE_EQ(s.last_hour.expected_shares, 3600.0);
    EXPECT_EQ(s.last_hour.accepted_shares, 3240u);
    // The ratio is accepted over expected, 3240 / 3600. It is dereferenced because it may be
    // absent; here the expected shares are above zero.
    EXPECT_DOUBLE_EQ(*s.last_hour.ratio(), 0.9);
}

// Healthy while hashes are counted or work is asked for; a pool that cannot
// be reached still gets asked, so an outage is no failure of the miner.
TEST_F(Stats, StuckAfterSixtySecondsWithoutHashesOrWorkRequests) {
    // The start of the run counts as a sign of life, so a miner that has done nothing yet has its
    // first 60 s. Past the limit the answer is the reason as text, with the seconds since the last
    // sign.
    EXPECT_EQ(stats_.stuck_reason(t0_ + 59s), std::nullopt);
    EXPECT_EQ(stats_.stuck_reason(t0_ + 61s),
              "no hashes counted and no work request made for 61 s");
    // Even a failed request counts as a sign of life, so the time starts again at 62 s, and at 100
    // s just 38 have passed.
    stats_.work_request(false, t0_ + 62s, std::chrono::system_clock::now());
    EXPECT_EQ(stats_.stuck_reason(t0_ + 100s), std::nullopt);
    // Adding nonces carries no time. It is stuck_reason that notices the changed count and takes
    // the moment of its own call, 150 s, as the last sign of life. Without the nonces, 88 s since
    // the request would have been too long. The calls thus depend on one another, and leaving one
    // out or moving it changes the later results.
    counter_->of(1).fetch_add(8);
    EXPECT_EQ(stats_.stuck_reason(t0_ + 150s), std::nullopt) << "hashes seen now";
    EXPECT_EQ(stats_.stuck_reason(t0_ + 200s), std::nullopt);
    // Counted from the look at 150 s, 200 s was 50 s later and still within the limit; 211 s is 61
    // s later and beyond it.
    EXPECT_EQ(stats_.stuck_reason(t0_ + 211s),
              "no hashes counted and no work request made for 61 s");
}

// A paused miner hashes nothing on purpose: it is not stuck, and after the
// pause the limit counts from its end.
TEST_F(Stats, APausedMinerIsNotStuck) {
    // The pause starts 10 s into the run and lasts 490 s, far beyond the limit, with no hash
    // counted and no work asked for.
    stats_.set_paused(true, t0_ + 10s);
    EXPECT_TRUE(stats_.paused());
    EXPECT_EQ(stats_.stuck_reason(t0_ + 500s), std::nullopt);
    // Ending the pause sets the start of the limit to 500 s. Were the pause's own time counted,
    // the miner would be reported stuck the moment it resumed. 559 s is 59 s after the end and 561
    // s is 61.
    stats_.set_paused(false, t0_ + 500s);
    EXPECT_FALSE(stats_.paused());
    EXPECT_EQ(stats_.stuck_reason(t0_ + 559s), std::nullopt);
    EXPECT_EQ(stats_.stuck_reason(t0_ + 561s),
              "no hashes counted and no work request made for 61 s");
}

TEST(ApiAddress, IpLiteralsAndAPortOnly) {
    // An IPv6 address must stand in brackets, because without them the last colon could belong to
    // either the address or the port; an IPv4 address must not. The port is plain digits from 0 to
    // 65535, with no sign or space. The two strings with a NUL are built with their length, 16 and
    // 11, since a string made from the literal alone would end at the NUL and never test it.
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
    // The way back from a parsed address to text: the brackets that parsing removed from an IPv6
    // address are put on again, and an IPv4 address gets none.
    EXPECT_EQ(api_authority({"::1", 9100}), "[::1]:9100");
    EXPECT_EQ(api_authority({"127.0.0.1", 80}), "127.0.0.1:80");
}

// The job's stop is tied to the run's last, so it comes first: a job ends
// before its requests are cut off (which would read as a poll error).
TEST(StopRequest, AJobsStopComesBeforeTheProcesssCuts) {
    StopRequest stop;
    std::string order;
    // Tied to the stop first, and yet it must run last. The order of these declarations is what is
    // being tested, so moving the job's stop above this line would test something else.
    const std::stop_callback process(stop.token(), [&order] { order += "process "; });
    const ChildStop job(stop.token());
    // The job's callback is tied to the child's token, so it runs when the process's stop is
    // passed on to the child. Both callbacks run in the thread that makes the request, which is
    // why the text can be read right after it without a lock.
    const std::stop_callback job_end(job.token(), [&order] { order += "job "; });
    (void)stop.request();
    EXPECT_EQ(order, "job process ") << "a job ends before its requests are cut off";
    // The time asked for is a minute away, but the stop has already been made, so the sleep has to
    // return false at once.
    EXPECT_FALSE(sleep_until(stop.token(), std::chrono::steady_clock::now() + 60s));
}

TEST(StopRequest, CallbacksRunOnceAndSleepsEndAtTheStop) {
    StopRequest stop;
    int runs = 0;
    const std::stop_callback kept(stop.token(), [&runs] { ++runs; });
    {
        // This callback is taken off again when its scope ends, before any stop. It would add 100,
        // so a run of it could not be mistaken for a second run of the first one.
        const std::stop_callback removed(stop.token(), [&runs] { runs += 100; });
    }
    // A sleep returns true if its time passed and false if the stop ended it. Callers can tell
    // from this whether to go on.
    EXPECT_TRUE(sleep_for(stop.token(), 1ms)) << "the whole time passed";
    EXPECT_FALSE(stop.flag().load());
    // It does not matter whether the thread is already asleep when the stop is made: a sleep begun
    // after it ends at once as well. If the stop did not wake it, join() below would hold the test
    // for the full minute.
    std::thread sleeper([&stop] { EXPECT_FALSE(sleep_for(stop.token(), 60s)); });
    EXPECT_TRUE(stop.request());
    sleeper.join();
    // The return value tells the caller whose request took effect. The second one also must not
    // run the callbacks again, so the count checked next is still 1.
    EXPECT_FALSE(stop.request()) << "only the first request counts";
    EXPECT_EQ(runs, 1);
    // The callback runs within its own constructor, in this thread, so the count is 1 + 10 = 11
    // before the next line.
    const std::stop_callback late(stop.token(), [&runs] { runs += 10; });
    EXPECT_EQ(runs, 11) << "a callback tied on after the stop runs at once";
    EXPECT_TRUE(stop.requested());
    EXPECT_TRUE(stop.flag().load()) << "the kernels see the stop as their flag";
}

// The longest waits a command line can ask for last until the stop: none
// wraps around into the past and ends at once.
TEST(StopRequest, WaitsBeyondTheClockLastUntilTheStop) {
    // Three ways to go beyond the clock. With a clock counting nanoseconds in 64 bits, 9223372036
    // s just fit as a duration but overflow once added to the current time. The second is the
    // largest 64-bit number of seconds, which has to be capped when it is converted. The last is
    // the largest duration there is.
    const std::chrono::steady_clock::duration waits[] = {
        std::chrono::seconds(9'223'372'036),
        seconds_as_duration(18'446'744'073'709'551'615u),
        std::chrono::steady_clock::duration::max(),
    };
    for (const auto wait : waits) {
        // A stop cannot be taken back, so each wait gets one of its own.
        StopRequest stop;
        // It starts as true, the failing answer, so the check at the end passes only if the sleep
        // really returned false.
        bool slept_through = true;
        std::thread sleeper([&] { slept_through = sleep_for(stop.token(), wait); });
        // A wait that wrapped into the past would return true at once. This pause gives the thread
        // time to do so before the stop is made; without it the stop might come first and hide the
        // mistake.
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(stop.request());
        // The thread writes a plain bool and holds references to this round's variables, so it
        // must have ended before the result is read and the round's variables go away.
        sleeper.join();
        EXPECT_FALSE(slept_through) << wait.count();
    }
}

}  // namespace
}  // namespace varnholt
