#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/simd_mining/found.hpp"
#include "core/simd_mining/thread_hash_counts.hpp"
#include "main/status/expected_hits.hpp"
#include "main/status/luck_window.hpp"
#include "main/status/pool_request_times.hpp"
#include "main/status/recent_ring.hpp"
#include "main/status/status_snapshot.hpp"

namespace varnholt {

// Everything the operator's views show, gathered while the miner runs: the
// threads that do the work count into it, and the summary line, the status
// API and the service manager read snapshots of it. Safe from any thread.
class MinerStats {
  public:
    using SteadyClock = std::chrono::steady_clock;
    using SystemClock = std::chrono::system_clock;

    // How far back the hashrate samples reach: the longest figure is 15 min.
    static constexpr std::chrono::seconds LONGEST_WINDOW{15 * 60};
    // The 10-s rates kept for the status page: the longest window's worth.
    static constexpr std::size_t HASHRATE_HISTORY = 90;
    // The share verdicts kept for the status page.
    static constexpr std::size_t RECENT_VERDICTS = 20;
    // No hash and no work request for this long means the miner is stuck.
    static constexpr std::chrono::seconds PROGRESS_LIMIT{60};

    MinerStats(MinerIdentity identity, std::shared_ptr<const ThreadHashCounts> hash_counts,
               SteadyClock::time_point steady_start, SystemClock::time_point system_start);

    // A job that received work, at `height`, and the time it took from its
    // work request to its end.
    void job_started(Payee payee, std::uint64_t height);
    void job_ended(Payee payee, double seconds);
    // A hit the mining threads found in a job of `payee`, and later how it
    // ended (shares that give way in the queue end `count` at once), at
    // `steady_now` and `system_now`.
    void share_found(Payee payee);
    void share_ended(ShareOutcome outcome, Payee payee, std::uint64_t count,
                     SteadyClock::time_point steady_now, SystemClock::time_point system_now);
    // A share's verdict from the pool (not a share dropped unsent), with
    // its request's round trip, for the list of the last ones.
    void share_verdict(ShareOutcome outcome, std::chrono::milliseconds round_trip,
                       SystemClock::time_point system_now);
    void block_found(Payee payee);
    void block_ended(BlockOutcome outcome, Payee payee);
    // The job whose threads mine now: its chance of each kind of hit and
    // the count of nonces its threads have tested.
    void job_mining(HitChances chances, std::shared_ptr<const std::atomic<std::uint64_t>> tested);
    // A job that ended because the pool's tip moved past it.
    void job_went_stale();
    // A work request (the job loop's or a tip watcher's) and how it ended.
    void work_request(bool succeeded, SteadyClock::time_point steady_now,
                      SystemClock::time_point system_now);
    // Any other sign that the job loop moves on (a block submission attempt).
    void progress(SteadyClock::time_point now);
    // The hashrate reporter's reading: the counter, when, and the rates over
    // the window it closed, the run's and each thread's.
    void hashrate_reading(std::uint64_t count, SteadyClock::time_point now, std::uint64_t rate,
                          std::vector<std::uint64_t> thread_rates);
    // Whether mining is paused, from `now`: a paused miner is not stuck.
    void set_paused(bool paused, SteadyClock::time_point now = SteadyClock::now());
    [[nodiscard]] bool paused() const;

    [[nodiscard]] StatusSnapshot snapshot(SteadyClock::time_point now) const;

    // Where the pool's clients tell each request's time and end.
    [[nodiscard]] const std::shared_ptr<PoolRequestTimes>& pool_requests() const {
        return pool_requests_;
    }

    // Nothing when the miner makes progress or is paused; otherwise why it
    // does not.
    [[nodiscard]] std::optional<std::string> stuck_reason(SteadyClock::time_point now) const;

  private:
    struct Reading {
        SteadyClock::time_point time;
        std::uint64_t count = 0;
    };
    // Notes a change of the counter since the last look; under the lock.
    void observe_hashes_locked(SteadyClock::time_point now) const;
    // Nonces per second since the oldest reading at most `window` before `now`.
    [[nodiscard]] std::uint64_t average_locked(std::chrono::seconds window,
                                               SteadyClock::time_point now,
                                               std::uint64_t count_now) const;
    [[nodiscard]] LuckCounts luck_totals() const;

    const MinerIdentity identity_;
    const std::shared_ptr<const ThreadHashCounts> hash_counts_;
    const SteadyClock::time_point steady_start_;
    const SystemClock::time_point system_start_;
    ByPayee<AtomicHitCounts<ShareOutcome, SHARES.outcomes.size()>> shares_;
    ByPayee<AtomicHitCounts<BlockOutcome, BLOCKS.outcomes.size()>> blocks_;
    AtomicCountsBy<Payee, JOBS.payees.size()> jobs_;
    std::atomic<bool> paused_{false};
    std::atomic<std::uint64_t> stale_jobs_{0};
    std::atomic<std::uint64_t> work_errors_{0};
    std::atomic<std::uint64_t> height_{0};
    const std::shared_ptr<PoolRequestTimes> pool_requests_;
    ExpectedHitsLedger expected_;

    mutable std::mutex mutex_;
    std::deque<Reading> readings_;  // oldest first, LONGEST_WINDOW deep
    std::uint64_t last_rate_ = 0;
    std::vector<std::uint64_t> last_thread_rates_;
    RecentRing<std::uint64_t, HASHRATE_HISTORY> hashrate_history_;
    RecentRing<ShareVerdict, RECENT_VERDICTS> recent_verdicts_;
    ByPayee<double> job_seconds_;
    std::optional<SteadyClock::time_point> last_accepted_steady_;
    std::optional<SystemClock::time_point> last_accepted_system_;
    std::optional<SteadyClock::time_point> last_work_steady_;
    std::optional<SystemClock::time_point> last_work_system_;
    SteadyClock::time_point last_request_;
    mutable SteadyClock::time_point last_hash_change_;
    mutable std::uint64_t last_count_seen_ = 0;
    LuckWindow last_hour_;
};

}  // namespace varnholt
