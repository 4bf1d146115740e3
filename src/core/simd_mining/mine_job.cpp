/*
 * Runs one search until its first hit or a stop. mine_job_with packs the inputs into one
 * WorkerTask and hands it either to a loop on the calling thread or to a pool of workers. Both
 * loops repeat hash_one_batch, which draws, counts, hashes and tests one batch. Pool workers share
 * the two flags, the counter and the channel by reference, and look at the flags only between
 * batches.
 */
#include "core/simd_mining/mine_job.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/simd_mining/mine_batch.hpp"
#include "core/simd_mining/random_nonces.hpp"
#include "core/simd_mining/result_channel.hpp"

namespace varnholt {
namespace {

using FoundMessage = Found;

// Everything a worker reads; each worker gets its own copy.
struct WorkerTask {
    detail::BatchHasher hasher;
    Hash mining_input;
    Hash block_target;
    std::optional<Hash> share_target;
};

// Aborts rather than unwinding: threads already started are still joinable, and destroying a
// joinable std::thread would terminate the process anyway.
[[noreturn]] void fail_to_spawn(const std::system_error& error) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
    std::abort();
}

// The length of `nonces` sets the batch size, and the vector is reused from call to call, so a
// worker allocates it once. At most one hit comes back, however many results qualify.
std::optional<Found> hash_one_batch(const WorkerTask& task, std::vector<std::uint64_t>& nonces,
                                    std::atomic<std::uint64_t>& hash_counter) {
    draw_random_nonces(nonces);
    // Counted before hashing: the reporter shows nonces begun, not finished.
    hash_counter.fetch_add(nonces.size(), std::memory_order_relaxed);
    const std::vector<PowResult> results = task.hasher.hash_batch(task.mining_input, nonces);
    return first_hit(results, task.block_target, task.share_target);
}

void run_worker(const WorkerTask task, ResultChannel<FoundMessage>& channel,
                std::atomic<bool>& found_flag, const std::atomic<bool>& stop_flag,
                std::atomic<std::uint64_t>& hash_counter) {
    std::vector<std::uint64_t> nonces(task.hasher.batch_size);
    std::uint64_t started = 0;
    // A stop set before the thread got going means no batch at all. Later stops are read at the
    // end of the loop body, after the hit test, so a hit in the last batch is still sent.
    if (!stop_flag.load(std::memory_order_relaxed)) {
        while (!found_flag.load(std::memory_order_relaxed)) {
            const std::optional<Found> hit = hash_one_batch(task, nonces, hash_counter);
            started += nonces.size();
            if (hit) {
                // Relaxed order is enough because the flag only tells the other workers to quit;
                // the hit itself travels through the channel.
                found_flag.store(true, std::memory_order_relaxed);
                channel.send(*hit);
                break;
            }
            // Only an exact multiple counts, so the interval is the least common multiple of the
            // batch size and 10,000: batches of 8 yield after 1,250 batches, batches of 32 after
            // 625 (20,000 nonces).
            if (started % YIELD_EVERY_NONCES == 0)
                std::this_thread::yield();
            if (stop_flag.load(std::memory_order_relaxed))
                break;
        }
    }
    // Reached after a hit, a stop or another worker's hit alike, so each worker closes once, in
    // step with the worker_count the channel was built with.
    channel.close_sender();
}

std::optional<Found> mine_on_calling_thread(const WorkerTask& task,
                                            const std::atomic<bool>& stop_flag,
                                            std::atomic<std::uint64_t>& hash_counter) {
    std::vector<std::uint64_t> nonces(task.hasher.batch_size);
    while (!stop_flag.load(std::memory_order_relaxed)) {
        if (auto hit = hash_one_batch(task, nonces, hash_counter))
            return hit;
    }
    return std::nullopt;
}

std::optional<Found> mine_on_workers(const WorkerTask& task, std::uint64_t worker_count,
                                     const std::atomic<bool>& stop_flag,
                                     std::atomic<std::uint64_t>& hash_counter) {
    std::atomic<bool> found_flag{false};
    ResultChannel<FoundMessage> channel(worker_count);
    std::vector<std::thread> workers;
    workers.reserve(worker_count);
    try {
        for (std::uint64_t i = 0; i < worker_count; ++i) {
            workers.emplace_back(run_worker, task, std::ref(channel), std::ref(found_flag),
                                 std::cref(stop_flag), std::ref(hash_counter));
        }
    } catch (const std::system_error& error) {
        fail_to_spawn(error);
    }
    // The first message wins; any that arrive in the same moment are dropped.
    std::optional<FoundMessage> first = channel.receive();
    // The workers hold references to `channel` and `found_flag`, so all must end before these
    // locals go. After a hit, this waits for the batches the others still have in hand.
    for (std::thread& worker : workers)
        worker.join();
    return first;
}

}  // namespace

namespace detail {

BatchHasher production_batch_hasher() {
    // The size is read once here, while mine_batch looks the tier up on every call, so the tier
    // must stay put during a job. No abandon flag is passed: a batch always runs its full chains.
    return BatchHasher{batch_size(), [](const Hash& input, std::span<const std::uint64_t> nonces) {
                           return mine_batch(input, nonces);
                       }};
}

std::optional<Found> mine_job_with(const BatchHasher& hasher, const Hash& mining_input,
                                   const Hash& block_target,
                                   const std::optional<Hash>& share_target,
                                   std::uint64_t thread_count, const std::atomic<bool>& stop_flag,
                                   std::atomic<std::uint64_t>& hash_counter) {
    prepare_random_nonces();
    const WorkerTask task{hasher, mining_input, block_target, share_target};
    std::uint64_t workers = thread_count;
    if (workers == 0)
        workers = std::thread::hardware_concurrency();  // 0 when unknown
    // An unknown processor count leaves 0 here and so mines on the calling thread, like a count of
    // 1.
    if (workers <= 1)
        return mine_on_calling_thread(task, stop_flag, hash_counter);
    return mine_on_workers(task, workers, stop_flag, hash_counter);
}

}  // namespace detail

std::optional<Found> mine_job(const Hash& mining_input, const Hash& block_target,
                              const std::optional<Hash>& share_target, std::uint64_t thread_count,
                              const std::atomic<bool>& stop_flag,
                              std::atomic<std::uint64_t>& hash_counter) {
    return detail::mine_job_with(detail::production_batch_hasher(), mining_input, block_target,
                                 share_target, thread_count, stop_flag, hash_counter);
}

}  // namespace varnholt
