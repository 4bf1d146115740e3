#include "core/simd_mining/mining_run.hpp"

#include <exception>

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
    std::shared_ptr<std::atomic<bool>> stop_flag;
    std::shared_ptr<std::atomic<std::uint64_t>> hash_counter;
};

void mine_until_stopped(const WorkerTask& task, HitChannel<Found>& hits) {
    std::atomic<bool>& stop_flag = *task.stop_flag;
    std::vector<std::uint64_t> nonces(task.hasher.batch_size);
    YieldPacer pacer;
    while (!stop_flag.load(std::memory_order_relaxed)) {
        draw_random_nonces(nonces);
        // Counted before hashing: the reporter shows nonces begun, not finished.
        task.hash_counter->fetch_add(nonces.size(), std::memory_order_relaxed);
        const std::vector<PowResult> results =
            task.hasher.hash_batch(task.work.mining_input, nonces);
        for (const Found& hit : hits_in(results, task.work.block_target, task.work.share_target)) {
            if (hit.kind == FoundKind::Block)
                stop_flag.store(true, std::memory_order_relaxed);
            hits.send(hit);
        }
        if (pacer.begun(nonces.size()))
            std::this_thread::yield();
    }
}

// A worker that fails (an allocation failure) ends alone, noting why; the
// others carry on, and the run ends when they do.
void run_worker(const WorkerTask task, HitChannel<Found>& hits,
                detail::WorkerFailureTally& failures) {
    try {
        if (task.setup)
            task.setup();
        mine_until_stopped(task, hits);
    } catch (const std::exception& error) {
        failures.note(error.what());
    } catch (...) {
        failures.note("unknown exception");
    }
    hits.close_sender();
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

MiningRun::MiningRun(std::shared_ptr<std::atomic<bool>> stop_flag)
    : stop_flag_(std::move(stop_flag)) {}

Result<std::unique_ptr<MiningRun>> MiningRun::start(
    const MiningWork& work, std::uint64_t thread_count,
    std::shared_ptr<std::atomic<bool>> stop_flag,
    std::shared_ptr<std::atomic<std::uint64_t>> hash_counter, const detail::BatchHasher& hasher,
    const std::function<void()>& worker_setup) {
    if (thread_count == 0)
        return Error("no mining threads asked for");
    prepare_random_nonces();
    const WorkerTask task{hasher, worker_setup, work, stop_flag, std::move(hash_counter)};
    std::unique_ptr<MiningRun> run;
    try {
        run.reset(new MiningRun(std::move(stop_flag)));
        // A count beyond what memory can list fails here, as a value.
        run->workers_.reserve(static_cast<std::size_t>(thread_count));
    } catch (const std::exception& error) {
        return Error(error.what()).wrapped_in("failed to spawn thread");
    }
    for (std::uint64_t i = 0; i < thread_count; ++i) {
        run->hits_.open_sender();
        Result<std::jthread> worker =
            start_thread(run_worker, task, std::ref(run->hits_), std::ref(run->failures_));
        if (!worker) {
            run->hits_.close_sender();
            return worker.error();  // the run's end stops and joins those that did start
        }
        run->workers_.push_back(std::move(*worker));
    }
    return run;
}

std::optional<Found> MiningRun::next_hit() {
    return hits_.receive();
}

MiningRun::~MiningRun() {
    // The workers look at the job's flag, not at their stop tokens: the
    // kernels see the flag between chain steps. Joined as workers_ goes.
    stop_flag_->store(true, std::memory_order_relaxed);
}

}  // namespace varnholt
