#include "main/app/job_loop.hpp"

#include <chrono>
#include <set>
#include <thread>
#include <utility>

#include "core/simd_mining/mine_job.hpp"
#include "core/types/hex.hpp"
#include "core/types/mining_input.hpp"
#include "main/app/spawn_thread.hpp"
#include "main/pool_client/fetch_work.hpp"
#include "main/pool_client/stale_work.hpp"
#include "main/pool_client/submission.hpp"

namespace varnholt {
namespace {

// (height, nonce) of blocks the pool accepted during this run.
using AcceptedBlocks = std::set<std::pair<std::uint64_t, std::uint64_t>>;

Batch solved(const Batch& batch, const Found& found) {
    Batch copy = batch;
    copy.extension.nonce = found.nonce;
    copy.extension.final_hash = found.hash;
    return copy;
}

std::string new_work_line(const PoolWork& work, const Hash& input) {
    return "new work: height=" + std::to_string(work.height) +
           " block_target=" + to_hex(work.block_target) +
           " share_target=" + to_hex(work.share_target) + " mining_input=" + to_hex(input);
}

// Searches until a block is found or the job's stop flag is set; shares are
// handed to the pool on the way and never end the search.
std::optional<Found> search(const RunConfig& config, const PoolClients& clients,
                            const std::string& job_address, const PoolWork& work, const Hash& input,
                            const std::atomic<bool>& stop_flag,
                            std::atomic<std::uint64_t>& hash_counter) {
    while (!stop_flag.load()) {
        const std::optional<Found> found = mine_job(input, work.block_target, work.share_target,
                                                    config.thread_count, stop_flag, hash_counter);
        if (!found)
            return std::nullopt;
        if (found->kind == FoundKind::Block)
            return found;
        submit_share(clients.share, config.pool_base_url, job_address, solved(work.batch, *found),
                     config.worker);
    }
    return std::nullopt;
}

void run_job(const RunConfig& config, const PoolClients& clients, const SharedCounters& shared,
             AcceptedBlocks& accepted_blocks, DeveloperFee& developer_fee, LogSink& log) {
    const auto started = std::chrono::steady_clock::now();
    const DeveloperFee::Choice choice = developer_fee.choose(config.address_text, log);
    const std::string& job_address = choice.address_text;
    Result<PoolWork> work =
        fetch_work(clients.work, config.pool_base_url, job_address, config.worker);
    if (!work) {
        log.problem("fetch_work error: " + work.error().full() + " — retrying in " +
                    std::to_string(config.poll_interval_secs) + "s");
        std::this_thread::sleep_for(config.poll_interval());
        return;
    }
    const Hash input = mining_input(batch_header(work->batch));
    log.progress(new_work_line(*work, input));

    // Each job gets its own flag, so a late stop meant for an old job cannot
    // touch the next one.
    const auto stop_flag = std::make_shared<std::atomic<bool>>(false);
    TipWatch watch{config.worker, config.pool_base_url, job_address,  config.poll_interval_secs,
                   stop_flag,     shared.pushed_height, work->height, clients.work};
    std::thread watcher = spawn_thread([watch = std::move(watch), &log] { watch_tip(watch, log); });
    const std::optional<Found> block =
        search(config, clients, job_address, *work, input, *stop_flag, *shared.hash_counter);
    stop_flag->store(true);
    watcher.join();

    if (block) {
        const auto key = std::make_pair(work->height, block->nonce);
        if (accepted_blocks.contains(key)) {
            log.progress("submit: skipped (already accepted h=" + std::to_string(work->height) +
                         " nonce=" + std::to_string(block->nonce) + ")");
        } else {
            log.progress("BLOCK FOUND: height=" + std::to_string(work->height) +
                         " nonce=" + std::to_string(block->nonce) + " hash=" + to_hex(block->hash));
            if (submit_block(clients.block, config.pool_base_url, job_address,
                             solved(work->batch, *block), config.worker, work->height, block->nonce,
                             log)) {
                accepted_blocks.insert(key);
            }
        }
    }
    const std::chrono::duration<double> duration = std::chrono::steady_clock::now() - started;
    developer_fee.record(duration.count(), choice.developer_job);
}

}  // namespace

void run_job_loop(const RunConfig& config, const PoolClients& clients, const SharedCounters& shared,
                  DeveloperFee& developer_fee, LogSink& log) {
    AcceptedBlocks accepted_blocks;
    for (;;)
        run_job(config, clients, shared, accepted_blocks, developer_fee, log);
}

}  // namespace varnholt
