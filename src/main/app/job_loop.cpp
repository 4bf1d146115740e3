#include "main/app/job_loop.hpp"

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "core/types/hex.hpp"
#include "core/types/mining_input.hpp"
#include "main/app/spawn_thread.hpp"
#include "main/log/safe_text.hpp"
#include "main/pool_client/stale_work.hpp"
#include "main/pool_client/submission.hpp"

namespace varnholt {
namespace {

std::string new_work_line(const PoolWork& work, const Hash& input) {
    return "new work: height=" + std::to_string(work.height) +
           " block_target=" + to_hex(work.block_target) +
           " share_target=" + to_hex(work.share_target) + " mining_input=" + to_hex(input);
}

}  // namespace

MiningStarter production_mining() {
    return [](const MiningWork& work, std::uint64_t thread_count,
              std::shared_ptr<std::atomic<bool>> stop_flag,
              std::shared_ptr<std::atomic<std::uint64_t>> hash_counter) {
        return MiningRun::start(work, thread_count, std::move(stop_flag), std::move(hash_counter));
    };
}

JobLoop::JobLoop(const RunConfig& config, const PoolClients& clients, const SharedCounters& shared,
                 ShareSender& shares, DeveloperFee& developer_fee, LogSink& log,
                 MiningStarter start_mining)
    : config_(config),
      clients_(clients),
      shared_(shared),
      shares_(shares),
      developer_fee_(developer_fee),
      log_(log),
      start_mining_(std::move(start_mining)) {}

void JobLoop::run_job() {
    const auto started = std::chrono::steady_clock::now();
    const DeveloperFee::Choice choice = developer_fee_.choose(config_.address_text, log_);
    const std::string& job_address = choice.address_text;
    Result<PoolWork> work =
        fetch_work(clients_.work, config_.pool_base_url, job_address, config_.worker);
    if (!work) {
        log_.problem("fetch_work error: " + safe_text(work.error().full()) + " — retrying in " +
                     std::to_string(config_.poll_interval_secs) + "s");
        std::this_thread::sleep_for(config_.poll_interval());
        return;
    }
    const Hash input = mining_input(batch_header(work->batch));
    log_.progress(new_work_line(*work, input));

    // Each job gets its own flag, so a late stop meant for an old job cannot
    // touch the next one.
    const auto stop_flag = std::make_shared<std::atomic<bool>>(false);
    TipWatch watch{config_.worker, config_.pool_base_url, job_address,  config_.poll_interval_secs,
                   stop_flag,      shared_.pushed_height, work->height, clients_.work};
    std::thread watcher =
        spawn_thread([watch = std::move(watch), this] { watch_tip(watch, log_); });
    const bool mined = mine(*work, input, job_address, stop_flag);
    // Joined only now: a watcher inside a slow work request must not hold
    // back the job's block, which went to the pool the moment it was found.
    stop_flag->store(true);
    watcher.join();
    // With no mining thread left, asking for work again at once would only
    // flood the pool.
    if (!mined)
        std::this_thread::sleep_for(config_.poll_interval());

    const std::chrono::duration<double> duration = std::chrono::steady_clock::now() - started;
    developer_fee_.record(duration.count(), choice.developer_job);
}

bool JobLoop::mine(const PoolWork& work, const Hash& input, const std::string& job_address,
                   const std::shared_ptr<std::atomic<bool>>& stop_flag) {
    Result<std::unique_ptr<MiningRun>> run =
        start_mining_(MiningWork{input, work.block_target, work.share_target}, config_.thread_count,
                      stop_flag, shared_.hash_counter);
    if (!run)
        fail_to_spawn(run.error().full());
    // Written while the workers hash; shared with the share sender, so that
    // shares of this job are still sent after it ends.
    const auto submission =
        std::make_shared<const SubmissionTemplate>(work.batch, job_address, config_.worker);

    std::optional<bool> first_block_accepted;
    std::vector<Found> later_blocks;
    while (const std::optional<Found> hit = (*run)->next_hit()) {
        if (hit->kind == FoundKind::Share) {
            shares_.send(PendingShare{submission, hit->nonce, hit->hash});
        } else if (!first_block_accepted) {
            first_block_accepted = submit_found_block(*submission, work.height, *hit);
        } else {
            later_blocks.push_back(*hit);
        }
    }
    // Blocks of one job compete for the same height: the others are worth
    // sending only when the pool did not take the first.
    if (first_block_accepted && !*first_block_accepted) {
        for (const Found& block : later_blocks) {
            if (submit_found_block(*submission, work.height, block))
                break;
        }
    }
    const WorkerFailures failures = (*run)->failures();
    if (failures.count > 0) {
        log_.problem("mining: " + std::to_string(failures.count) + " of " +
                     std::to_string((*run)->worker_count()) +
                     " mining threads ended abnormally: " + failures.first_reason);
    }
    return failures.count < (*run)->worker_count();
}

bool JobLoop::submit_found_block(const SubmissionTemplate& submission, std::uint64_t height,
                                 const Found& block) {
    const auto key = std::make_pair(height, block.nonce);
    if (accepted_blocks_.contains(key)) {
        log_.progress("submit: skipped (already accepted h=" + std::to_string(height) +
                      " nonce=" + std::to_string(block.nonce) + ")");
        return true;
    }
    log_.progress("BLOCK FOUND: height=" + std::to_string(height) +
                  " nonce=" + std::to_string(block.nonce) + " hash=" + to_hex(block.hash));
    if (!submit_block(clients_.block, config_.pool_base_url, submission, block.nonce, block.hash,
                      height, log_))
        return false;
    accepted_blocks_.insert(key);
    return true;
}

void JobLoop::run_forever() {
    for (;;)
        run_job();
}

}  // namespace varnholt
