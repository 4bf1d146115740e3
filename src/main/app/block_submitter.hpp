#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "core/simd_mining/found.hpp"
#include "core/threads/hand_off_queue.hpp"
#include "core/types/result.hpp"
#include "main/http/http_client.hpp"
#include "main/lifecycle/stop_request.hpp"
#include "main/log/log_sink.hpp"
#include "main/pool_client/submission.hpp"
#include "main/pool_client/submit_block.hpp"
#include "main/status/miner_stats.hpp"

namespace varnholt {

// What the block submitter works with; all of it outlives the submitter.
struct BlockSubmitterParts {
    const HttpClient& client;
    const std::string& base_url;
    MinerStats& stats;
    const StopRequest& stop;
    LogSink& log;
    // The height the pool showed last (work replies, pushes): a block
    // below it can no longer win, and its tries end.
    std::function<std::uint64_t()> tip_height = [] { return std::uint64_t{0}; };
};

// After the orderly stop, blocks still on their way get this long before the
// stop leaves them, so that the miner ends in seconds whatever the pool does.
inline constexpr std::chrono::seconds BLOCK_STOP_GRACE{5};

// Sends the blocks of each job on a thread of that job's own, so that the job
// loop mines the next job while a block's attempts wait for the pool. A
// block without a verdict is tried again for as long as its height is open
// (submit_block). The first block of a job goes out the moment it is handed
// over; the job's later blocks compete for the same height, so each goes out
// only if the pool accepted none before it (else it is held back), and not
// at all once the miner is stopping (it then counts as failed). A block the
// pool accepted is never sent again. Every block is logged and counted by
// its outcome.
class BlockSubmitter {
  public:
    explicit BlockSubmitter(const BlockSubmitterParts& parts);
    // Waits for every job's blocks to be done.
    ~BlockSubmitter();
    BlockSubmitter(const BlockSubmitter&) = delete;
    BlockSubmitter& operator=(const BlockSubmitter&) = delete;

    // One job's blocks, handed over as the mining threads find them.
    class Job {
      public:
        void add(const Found& block);
        // No more blocks of this job.
        void close();
        // Waits until every block of the job has its outcome, or `limit`
        // has passed; true when they have.
        bool wait_until_done(std::chrono::milliseconds limit) const;

      private:
        friend class BlockSubmitter;
        // As wait_until_done, until `time`.
        [[nodiscard]] bool done_by(std::chrono::steady_clock::time_point time) const;

        HandOffQueue<Found> waiting_;
        // Set by the job's thread once the last block has its outcome.
        std::promise<void> finished_;
        std::shared_future<void> done_ = finished_.get_future().share();
    };

    // Starts the submission of a job's blocks: the blocks of `height`, each
    // sent with the job's body, counted as `payee`'s.
    // Fails when its thread cannot be started.
    [[nodiscard]] Result<std::shared_ptr<Job>> start_job(
        std::shared_ptr<const SubmissionTemplate> body, std::uint64_t height, Payee payee);

    // Joins the threads of jobs whose blocks are all done; between jobs.
    void reap();
    // Waits for every job's blocks to be done; after the orderly stop, for
    // BLOCK_STOP_GRACE at most, then leaves those still being tried (their
    // requests cut off) and waits for them to end.
    void finish();

  private:
    struct Running {
        std::jthread thread;
        std::shared_ptr<Job> job;
    };

    // Until the job is closed and its blocks are done, or the thread's own
    // stop (a job never closed, at the submitter's end).
    // The height, body and payee of one job's blocks.
    struct JobBlocks {
        const SubmissionTemplate& body;
        std::uint64_t height;
        Payee payee;
    };
    void submit_job(Job& job, const JobBlocks& blocks, const std::stop_token& own);
    // Logs and submits a block unless the pool accepted the same one before,
    // and counts its outcome; true when the pool accepted it (an unconfirmed
    // block leaves the job's later blocks their chance).
    bool submit(const JobBlocks& blocks, const Found& block);
    void hold_back(const JobBlocks& blocks, const Found& block);
    void leave_unsent(const JobBlocks& blocks, const Found& block);

    BlockSubmitterParts parts_;
    // Set when the stop leaves the blocks still being tried.
    std::atomic<bool> leave_{false};
    std::mutex accepted_mutex_;
    // (height, nonce) of blocks the pool accepted during this run.
    std::set<std::pair<std::uint64_t, std::uint64_t>> accepted_;
    // Touched by the job loop's thread only; last, so that its threads are
    // joined before what they use goes.
    std::list<Running> running_;
};

}  // namespace varnholt
