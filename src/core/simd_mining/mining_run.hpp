#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/simd_mining/found.hpp"
#include "core/simd_mining/pow_types.hpp"
#include "core/simd_mining/thread_hash_counts.hpp"
#include "core/threads/hand_off_queue.hpp"
#include "core/threads/pause_gate.hpp"
#include "core/types/hash.hpp"
#include "core/types/result.hpp"

namespace varnholt {

// Nonces a mining worker begins between two yields of the processor.
inline constexpr std::uint64_t YIELD_EVERY_NONCES = 10'000;

// Tells a worker when it owes the scheduler a yield: once per
// YIELD_EVERY_NONCES nonces begun, whatever the batch size (a multiple test
// on the running count would yield every 20,000 with batches of 32).
class YieldPacer {
  public:
    [[nodiscard]] bool begun(std::uint64_t nonces) {
        since_yield_ += nonces;
        if (since_yield_ < YIELD_EVERY_NONCES)
            return false;
        since_yield_ -= YIELD_EVERY_NONCES;
        return true;
    }

  private:
    std::uint64_t since_yield_ = 0;
};

// What the workers of one job search for.
struct MiningWork {
    Hash mining_input{};
    Hash block_target{};
    std::optional<Hash> share_target;  // absent: only blocks are sought
};

namespace detail {

// How a worker hashes one batch: the production path is mine_batch; tests and
// benchmarks put in shorter chains or hand-made results.
struct BatchHasher {
    std::size_t batch_size = 0;
    std::function<std::vector<PowResult>(const Hash&, std::span<const std::uint64_t>)> hash_batch;
};

// mine_batch, giving up a batch in hand once `abandon` (the miner's stop,
// when given) is set: the batch then yields no results.
[[nodiscard]] BatchHasher production_batch_hasher(const std::atomic<bool>* abandon = nullptr);

}  // namespace detail

struct WorkerFailures {
    std::uint64_t count = 0;
    std::string first_reason;
};

namespace detail {

// The workers of a run still going, and why those that failed ended early.
class WorkerTally {
  public:
    void started() { running_.fetch_add(1); }
    // True for the last worker to end.
    [[nodiscard]] bool ended() { return running_.fetch_sub(1) == 1; }

    void note(std::string reason) {
        std::lock_guard lock(mutex_);
        if (failures_.count++ == 0)
            failures_.first_reason = std::move(reason);
    }
    [[nodiscard]] WorkerFailures read() const {
        std::lock_guard lock(mutex_);
        return failures_;
    }

  private:
    std::atomic<std::uint64_t> running_{0};
    mutable std::mutex mutex_;
    WorkerFailures failures_;
};

}  // namespace detail

// The mining threads of one job. They draw random nonces and hash them in
// batches from start() until the job's stop is asked for, testing every
// result of every batch and handing every hit over in the order found. A
// share never stops them; the first block asks for the job's stop itself,
// since it ends the job. A stop takes effect after the batch in hand, and that batch's hits are
// still handed over, unless the hasher gives the batch up (the miner's own
// stop, through production_batch_hasher). Every nonce begun is added to its thread's count in
// `hash_counts` (worker i's to count i) before it is hashed.
class MiningRun {
  public:
    // Starts `thread_count` workers, each running `worker_setup` first, when
    // given. While `pause` (when given) is closed, they wait between batches. A count of 0 is an
    // error: what "0 threads" means on the command line (every processor the process may use) is
    // settled there, once; so is a count beyond `hash_counts`' threads. Fails, with the workers
    // already started stopped again, when a thread cannot be started.
    [[nodiscard]] static Result<std::unique_ptr<MiningRun>> start(
        const MiningWork& work, std::uint64_t thread_count, std::stop_source job_stop,
        std::shared_ptr<ThreadHashCounts> hash_counts,
        const detail::BatchHasher& hasher = detail::production_batch_hasher(),
        const std::function<void()>& worker_setup = {}, const PauseGate* pause = nullptr);

    // The next hit, waiting for it; nothing once every worker has ended and
    // every hit has been taken.
    [[nodiscard]] std::optional<Found> next_hit();

    // Workers that ended by an exception (an allocation failure) rather than
    // by the job's stop, and the reason the first of them gave. Final once
    // next_hit() has returned nothing.
    [[nodiscard]] WorkerFailures failures() const { return tally_.read(); }
    [[nodiscard]] std::uint64_t worker_count() const { return workers_.size(); }

    // The nonces whose results were tested against the targets so far: those
    // of every batch finished, not of one given up. Fewer than the nonces
    // begun, which count before hashing. Read from any thread, for as long
    // as the reader holds it.
    [[nodiscard]] std::shared_ptr<const std::atomic<std::uint64_t>> tested_counter() const {
        return tested_;
    }

    // Asks for the job's stop and waits for every worker: a run never outlives
    // its job.
    ~MiningRun();
    MiningRun(const MiningRun&) = delete;
    MiningRun& operator=(const MiningRun&) = delete;

  private:
    MiningRun(std::stop_source job_stop, std::shared_ptr<std::atomic<std::uint64_t>> tested);

    std::stop_source job_stop_;
    std::shared_ptr<std::atomic<std::uint64_t>> tested_;
    // The hand-off of every hit, unbounded: the hits of one job are bounded
    // by the job's own mining. Closed by the last worker to end.
    HandOffQueue<Found> hits_;
    detail::WorkerTally tally_;
    std::vector<std::jthread> workers_;  // last: joined before what they use goes
};

}  // namespace varnholt
