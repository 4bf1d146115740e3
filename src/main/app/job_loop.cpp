#include "main/app/job_loop.hpp"

#include <chrono>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/text/safe_text.hpp"
#include "core/threads/start_thread.hpp"
#include "core/types/hex.hpp"
#include "core/types/mining_input.hpp"
#include "main/app/fatal_error.hpp"
#include "main/app/thread_priority.hpp"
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

MiningStarter production_mining(const std::atomic<bool>* abandon) {
    return [abandon](const MiningWork& work, std::uint64_t thread_count,
                     std::shared_ptr<std::atomic<bool>> stop_flag,
                     std::shared_ptr<std::atomic<std::uint64_t>> hash_counter) {
        return MiningRun::start(work, thread_count, std::move(stop_flag), std::move(hash_counter),
                                detail::production_batch_hasher(abandon),
                                &lower_this_thread_priority);
    };
}

JobLoop::JobLoop(const JobLoopParts& parts, MiningStarter start_mining)
    : parts_(parts),
      start_mining_(std::move(start_mining)),
      blocks_({parts.clients.block, parts.config.pool_base_url, parts.stats, parts.stop, parts.log,
               tip_height_of(parts.shared)}),
      hits_(parts.shares, blocks_, parts.stats) {}

void JobLoop::run_job() {
    blocks_.reap();
    const auto started = std::chrono::steady_clock::now();
    const DeveloperFee::Choice choice =
        parts_.developer_fee.choose(parts_.config.address_text, parts_.log);
    const std::string& job_address = choice.address_text;
    const std::uint64_t pushed_before_work = parts_.shared.pushed_height->load();
    Result<PoolWork> work = fetch_work(parts_.clients.work, parts_.config.pool_base_url,
                                       job_address, parts_.config.worker);
    // A request the stop cut off is no error of the pool's.
    if (parts_.stop.requested())
        return;
    parts_.stats.work_request(work.has_value(), std::chrono::steady_clock::now(),
                              std::chrono::system_clock::now());
    if (!work) {
        parts_.log.problem("fetch_work error: " + safe_text(work.error().full()) +
                           " — retrying in " + std::to_string(parts_.config.poll_interval_secs) +
                           "s");
        (void)parts_.stop.sleep_for(parts_.config.poll_interval());
        return;
    }
    parts_.shared.pool_height->store(work->height);
    const Hash input = mining_input(batch_header(work->batch));
    parts_.log.progress(new_work_line(*work, input));
    parts_.stats.job_started(choice.developer_job, work->height);

    // Each job gets its own flag, so a late stop meant for an old job cannot
    // touch the next one; the orderly stop sets it too.
    const auto stop_flag = std::make_shared<std::atomic<bool>>(false);
    const std::uint64_t stop_hook = parts_.stop.add_hook([stop_flag] { stop_flag->store(true); });
    TipWatch watch{parts_.config.worker,
                   parts_.config.pool_base_url,
                   job_address,
                   parts_.config.poll_interval_secs,
                   stop_flag,
                   parts_.shared.pushed_height,
                   work->height,
                   pushed_before_work,
                   parts_.clients.work,
                   &parts_.stats,
                   parts_.shared.pool_height};
    bool tip_moved = false;
    // The watcher's stop is the job's end: asked for however this scope is
    // left, it sets the job's flag, which the watcher and its poll heed.
    Result<std::jthread> watcher =
        start_thread([watch = std::move(watch), &tip_moved, this](const std::stop_token& stop) {
            const std::stop_callback end_job(stop, [&watch] { watch.stop_flag->store(true); });
            tip_moved = watch_tip(watch, parts_.log);
        });
    if (!watcher)
        fail_fatally(watcher.error());
    const bool mined = mine(*work, input, job_address, stop_flag);
    // Joined only now: a watcher inside a slow work request must not hold
    // back the job's block, which went to the pool the moment it was found.
    watcher->request_stop();
    watcher->join();
    parts_.stop.remove_hook(stop_hook);
    if (tip_moved)
        parts_.stats.job_went_stale();
    // With no mining thread left, asking for work again at once would only
    // flood the pool.
    if (!mined)
        (void)parts_.stop.sleep_for(parts_.config.poll_interval());

    const std::chrono::duration<double> duration = std::chrono::steady_clock::now() - started;
    parts_.developer_fee.record(duration.count(), choice.developer_job, parts_.log);
}

bool JobLoop::mine(PoolWork& work, const Hash& input, const std::string& job_address,
                   const std::shared_ptr<std::atomic<bool>>& stop_flag) {
    Result<std::unique_ptr<MiningRun>> run =
        start_mining_(MiningWork{input, work.block_target, work.share_target},
                      parts_.config.thread_count, stop_flag, parts_.shared.hash_counter);
    if (!run)
        fail_fatally(run.error());
    // Written while the workers hash; shared with the share sender, so that
    // shares of this job are still sent after it ends.
    const auto submission = std::make_shared<const SubmissionTemplate>(
        std::move(work.batch), job_address, parts_.config.worker);

    HitPipeline::JobHits hits = hits_.open_job(submission, work.height);
    while (const std::optional<Found> hit = (*run)->next_hit())
        hits.hand_on(*hit);
    // A pool answers a block at once, and its tip moves with it: work asked
    // for before that would be stale the moment it came. A slow answer is
    // not waited out, though: mining goes on with the next job meanwhile.
    hits.close(BLOCK_VERDICT_WAIT);
    const WorkerFailures failures = (*run)->failures();
    if (failures.count > 0) {
        parts_.log.problem("mining: " + std::to_string(failures.count) + " of " +
                           std::to_string((*run)->worker_count()) +
                           " mining threads ended abnormally: " + failures.first_reason);
    }
    return failures.count < (*run)->worker_count();
}

void JobLoop::run_until_stopped() {
    while (!parts_.stop.requested())
        run_job();
    blocks_.finish();
}

void JobLoop::wait_for_blocks() {
    blocks_.finish();
}

}  // namespace varnholt
