#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/status/count_families.hpp"
#include "main/status/counts_by.hpp"
#include "main/status/expected_hits.hpp"
#include "main/status/luck_window.hpp"
#include "main/status/pool_request_families.hpp"
#include "main/status/process_metrics.hpp"

namespace varnholt {

using ShareCounts = HitCounts<ShareOutcome, SHARES.outcomes.size()>;
using BlockCounts = HitCounts<BlockOutcome, BLOCKS.outcomes.size()>;
using JobCounts = CountsBy<Payee, JOBS.payees.size()>;

// What the jobs of one payee came to.
struct PayeeCounts {
    ShareCounts shares;
    BlockCounts blocks;
    double job_seconds = 0;
};

// One mining thread's figures.
struct ThreadFigures {
    std::uint64_t hashes = 0;  // nonces begun
    std::uint64_t hashrate_10s = 0;
};

// One share's verdict from the pool, for the list of the last ones.
struct ShareVerdict {
    ShareOutcome outcome = ShareOutcome::Failed;
    double round_trip_ms = 0;  // from the request's start to its end
    double time_seconds = 0;   // Unix time of the verdict
};

// What the miner is, fixed at start-up.
struct MinerIdentity {
    std::string version;
    std::string worker;
    std::string address;  // the user's payout address, 64 hex digits
    std::string tier;     // "avx512", "avx2", "neon" or "scalar"
    std::string kernel;   // the tier's kernel the miner hashes with
    std::uint64_t lanes = 0;
    std::uint64_t threads = 0;
    std::string model;  // the processor's brand string
};

// The miner's counts and figures at one moment: what the summary line, the
// status API and the service manager show. Plain data, so that each view is
// a pure function of it.
struct StatusSnapshot {
    MinerIdentity identity;
    std::uint64_t uptime_seconds = 0;
    double start_time_seconds = 0;  // Unix time
    std::uint64_t hashes = 0;       // nonces begun
    std::uint64_t hashrate_10s = 0;
    std::uint64_t hashrate_60s = 0;
    std::uint64_t hashrate_15m = 0;
    // The 10-s rates of the last 15 minutes, oldest first.
    std::vector<std::uint64_t> hashrate_history;
    // Every mining thread's, in thread order; `hashes` is their sum.
    std::vector<ThreadFigures> threads;
    // The sums over the payees of by_payee.
    ShareCounts shares;
    BlockCounts blocks;
    JobCounts jobs;
    ByPayee<PayeeCounts> by_payee;
    std::uint64_t stale_jobs = 0;
    std::uint64_t work_errors = 0;
    std::uint64_t height = 0;
    // Unix time of the last successful work request, and how long ago it
    // was; nothing before the first.
    std::optional<double> last_work_time_seconds;
    std::optional<double> last_work_age_seconds;
    // The same of the last share the pool accepted.
    std::optional<double> last_share_accepted_time_seconds;
    std::optional<double> last_share_accepted_age_seconds;
    bool paused = false;
    // The last shares' verdicts, oldest first.
    std::vector<ShareVerdict> recent_verdicts;
    PoolRequestFigures pool;
    // What chance promised for the nonces tested, over the run; and the
    // shares expected and accepted over the last hour.
    ExpectedHits expected;
    LuckCounts last_hour;
    // Read only for a scraper; nothing when /proc could not be read.
    std::optional<ProcessFigures> process;
};

}  // namespace varnholt
