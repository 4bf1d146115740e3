#include "core/simd_mining/mining_run.hpp"

#include <exception>
#include <optional>
#include <string>

#include "core/simd_mining/mine_batch.hpp"
#include "core/simd_mining/random_nonces.hpp"
#include "core/threads/start_thread.hpp"

namespace varnholt {
namespace {

// Everything a worker reads; each worker gets its own copy.
struct WorkerTask {
    detail::BatchHasher hasher;
    std::function<void()> setup;
    MiningWork work;
    std::stop_source job_stop;
    std::shared_ptr<ThreadHashCounts> hash_counts;
    std::shared_ptr<std::atomic<std::uint64_t>> tested_counter;
    const PauseGate* pause = nullptr;
};

void mine_until_stopped(const WorkerTask& task, std::atomic<std::uint64_t>& hashes,
                        HandOffQueue<Found>& hits) {
    std::stop_source job_stop = task.job_stop;
    const std::stop_token stop = job_stop.get_token();
    std::vector<std::uint64_t> nonces(task.hasher.batch_size);
    YieldPacer pacer;
    while (!stop.stop_requested()) {
        // Between batches: the batch in hand is finished, its hits handed
        // over, and a paused job is kept, not given up.
        if (task.pause != nullptr && task.pause->paused()) {
            task.pause->wait_while_paused(stop);
            continue;
        }
        draw_random_nonces(nonces);
        // Counted before hashing: the reporter shows nonces begun, not finished.
        hashes.fetch_add(nonces.size(), std::memory_order_relaxed);
        const std::vector<PowResult> results =
            task.hasher.hash_batch(task.work.mining_input, nonces);
        // A batch given up yields no results and adds nothing.
        task.tested_counter->fetch_add(results.size(), std::memory_order_relaxed);
        for (const Found& hit : hits_in(results, task.work.block_target, task.work.share_target)) {
            if (hit.kind == FoundKind::Block)
                job_stop.request_stop();
            (void)hits.push(hit);
        }
        if (pacer.begun(nonces.size()))
            std::this_thread::yield();
    }
}

// A worker that fails (an allocation failure) ends alone, noting why; the
// others carry on, and the run ends when they do.
void run_worker(const WorkerTask task, std::size_t index, HandOffQueue<Found>& hits,
                detail::WorkerTally& workers) {
    try {
        if (task.setup)
            task.setup();
        mine_until_stopped(task, task.hash_counts->of(index), hits);
    } catch (const std::exception& error) {
        workers.note(error.what());
    } catch (...) {
        workers.note("unknown exception");
    }
    // The last worker to end closes the hand-off: its reader then drains it.
    if (workers.ended())
        hits.close();
}

}  // namespace

namespace detail {

BatchHasher production_batch_hasher(const std::atomic<bool>* abandon) {
    return BatchHasher{batch_size(),
                       [abandon](const Hash& input, std::span<const std::uint64_t> nonces) {
                           return mine_batch(input, nonces, abandon);
                       }};
}

}  // namespace detail

MiningRun::MiningRun(std::stop_source job_stop, std::shared_ptr<std::atomic<std::uint64_t>> tested)
    : job_stop_(std::move(job_stop)), tested_(std::move(tested)) {}

Result<std::unique_ptr<MiningRun>> MiningRun::start(
    const MiningWork& work, std::uint64_t thread_count, std::stop_source job_stop,
    std::shared_ptr<ThreadHashCounts> hash_counts, const detail::BatchHasher& hasher,
    const std::function<void()>& worker_setup, const PauseGate* pause) {
    if (thread_count == 0)
        return Error("no mining threads asked for");
    prepare_random_nonces();
    const WorkerTask task{
        hasher,   worker_setup,           work,
        job_stop, std::move(hash_counts), std::make_shared<std::atomic<std::uint64_t>>(0),
        pause};
    std::unique_ptr<MiningRun> run;
    try {
        run.reset(new MiningRun(std::move(job_stop), task.tested_counter));
        // A count beyond what memory can list fails here, as a value.
        run->workers_.reserve(static_cast<std::size_t>(thread_count));
    } catch (const std::exception& error) {
        return thread_refused(error.what());
    }
    // Each worker counts into a count of its own, made for the run's threads.
    if (thread_count > task.hash_counts->threads())
        return Error("mining threads asked for: " + std::to_string(thread_count) +
                     ", hash counts made for " + std::to_string(task.hash_counts->threads()));
    // The starter counts as a worker until every thread is started: a worker
    // that ends at once must not close the hand-off while others are to come.
    run->tally_.started();
    std::optional<Error> refused;
    for (std::uint64_t i = 0; i < thread_count && !refused; ++i) {
        run->tally_.started();
        Result<std::jthread> worker =
            start_thread("mine/" + std::to_string(i), run_worker, task, static_cast<std::size_t>(i),
                         std::ref(run->hits_), std::ref(run->tally_));
        if (worker) {
            run->workers_.push_back(std::move(*worker));
        } else {
            (void)run->tally_.ended();  // the one that never ran
            refused = worker.error();
        }
    }
    if (run->tally_.ended())
        run->hits_.close();
    if (refused)
        return *refused;  // the run's end stops and joins those that did start
    return run;
}

std::optional<Found> MiningRun::next_hit() {
    return hits_.pop();
}

MiningRun::~MiningRun() {
    // The workers heed the job's stop, which they share with the job's
    // other threads, not their own: joined as workers_ goes.
    job_stop_.request_stop();
}

}  // namespace varnholt
