#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>

#include "core/simd_mining/mining_run.hpp"
#include "main/app/block_submitter.hpp"
#include "main/app/developer_fee.hpp"
#include "main/app/hit_pipeline.hpp"
#include "main/app/run_config.hpp"
#include "main/http/http_client.hpp"
#include "main/lifecycle/stop_request.hpp"
#include "main/log/log_sink.hpp"
#include "main/pool_client/fetch_work.hpp"
#include "main/pool_client/pushed_height.hpp"
#include "main/pool_client/share_sender.hpp"
#include "main/status/miner_stats.hpp"

namespace varnholt {

// The clients that start-up must be able to make; the run cannot go on without them.
struct PoolClients {
    HttpClient work;
    HttpClient share;
    HttpClient block;
};

// What the job loop shares with the background threads.
struct SharedCounters {
    // Sized for the run's mining threads.
    std::shared_ptr<ThreadHashCounts> hash_counts;
    std::shared_ptr<PushedHeight> pushed_height = std::make_shared<PushedHeight>();
    // The height the pool showed last, in a work reply (the job loop's or a
    // tip watcher's) or a push: what says a block's height is taken. The
    // last, not the highest: a pool's height may go back (its chain
    // reorganised, a restart), and a share or block of the height it went
    // back to can be credited again.
    std::shared_ptr<std::atomic<std::uint64_t>> pool_height =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    // Closed while the operator has paused mining.
    std::shared_ptr<PauseGate> pause = std::make_shared<PauseGate>();
};

// A share or block below this height can no longer be credited.
[[nodiscard]] inline std::function<std::uint64_t()> tip_height_of(const SharedCounters& shared) {
    return [pool = shared.pool_height] { return pool->load(); };
}

// Starts the mining threads of one job; tests and benchmarks put in their own
// hashing.
using MiningStarter = std::function<Result<std::unique_ptr<MiningRun>>(
    const MiningWork& work, std::uint64_t thread_count, std::stop_source job_stop,
    std::shared_ptr<ThreadHashCounts> hash_counts)>;

// The miner's hashing; a batch in hand is given up once `abandon` (the
// orderly stop's flag, when given) is set, so that the stop never waits
// for a batch, however little processor time the mining threads get. While
// `pause` (when given) is closed the threads wait between batches.
[[nodiscard]] MiningStarter production_mining(const std::atomic<bool>* abandon = nullptr,
                                              const PauseGate* pause = nullptr);

// What the job loop works with; all of it outlives the loop.
struct JobLoopParts {
    const RunConfig& config;
    const PoolClients& clients;
    const SharedCounters& shared;
    ShareSender& shares;
    DeveloperFee& developer_fee;
    MinerStats& stats;
    StopRequest& stop;
    LogSink& log;
};

// How long a job that found a block waits for the pool's verdict before the
// next job asks for work regardless.
inline constexpr std::chrono::seconds BLOCK_VERDICT_WAIT{2};

// One job after another: fetches work for the address the developer fee
// chooses and mines it until the tip moves or a block is found. Every share
// goes to the share sender as it is found, and every block to the block
// submitter, which sends the first of a job the moment it arrives: the loop
// never waits for the pool's answer to either, and goes on to the next job
// while a block's attempts wait. An orderly stop ends the job in hand, lets
// the block submissions in progress finish, and ends the loop.
class JobLoop {
  public:
    explicit JobLoop(const JobLoopParts& parts, MiningStarter start_mining = production_mining());

    // One pass: a job mined to its end, or one failed work request and the
    // pause after it.
    void run_job();

    // Jobs until the orderly stop is requested; then waits for the blocks
    // still on their way to the pool.
    void run_until_stopped();

    // Waits for the blocks of the jobs run so far to be done.
    void wait_for_blocks();

  private:
    // A job's work, as the pool gave it for the job's address.
    struct Job {
        PoolWork work;
        Hash input{};
        std::string address;
        Payee payee = Payee::User;
        // The pushed height when the work was asked for.
        std::uint64_t pushed_before_work = 0;
    };

    // Asks for the job's work and reports it; nothing when the request
    // failed (the pause after it taken) or the stop cut it off.
    [[nodiscard]] std::optional<Job> fetch_job(const std::string& address, Payee payee);
    // Mines the job with its tip watcher beside it until the job's end;
    // false when every mining thread failed.
    [[nodiscard]] bool mine_job(Job& job);
    [[nodiscard]] std::jthread start_tip_watcher(const Job& job, const std::stop_source& job_stop,
                                                 bool& tip_moved);
    // Hands every hit of the job on to the hit pipeline until its mining
    // threads have ended; false when every one of them failed.
    [[nodiscard]] bool mine(Job& job, const std::stop_source& job_stop);
    JobLoopParts parts_;
    MiningStarter start_mining_;
    BlockSubmitter blocks_;
    HitPipeline hits_;
};

}  // namespace varnholt
