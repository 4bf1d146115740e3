#include "main/app/job_loop.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/fatal/fatal_error.hpp"
#include "core/text/safe_text.hpp"
#include "core/threads/child_stop.hpp"
#include "core/threads/start_thread.hpp"
#include "core/threads/stoppable_sleep.hpp"
#include "core/types/hex.hpp"
#include "core/types/mining_input.hpp"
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

MiningStarter production_mining(const std::atomic<bool>* abandon, const PauseGate* pause) {
    return
        [abandon, pause](const MiningWork& work, std::uint64_t thread_count,
                         std::stop_source job_stop, std::shared_ptr<ThreadHashCounts> hash_counts) {
            return MiningRun::start(work, thread_count, std::move(job_stop), std::move(hash_counts),
                                    detail::production_batch_hasher(abandon),
                                    &lower_this_thread_priority, pause);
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
    const auto paused_before = parts_.shared.pause->paused_time(started);
    const DeveloperFee::Choice choice =
        parts_.developer_fee.choose(parts_.config.address_text, parts_.log);
    const Payee payee = choice.developer_job ? Payee::Developer : Payee::User;
    std::optional<Job> job = fetch_job(choice.address_text, payee);
    if (!job)
        return;
    parts_.stats.job_started(payee, job->work.height);
    // With no mining thread left, asking for work again at once would only
    // flood the pool.
    if (!mine_job(*job))
        (void)sleep_for(parts_.stop.token(), parts_.config.poll_interval());
    const auto ended = std::chrono::steady_clock::now();
    // A paused job mines for nobody: its paused time counts for neither
    // payee. A pause that lands as the job starts may be timed a moment
    // before it: never more than the job itself is taken off.
    const auto span = ended - started;
    const std::chrono::duration<double> duration =
        span -
        std::clamp(parts_.shared.pause->paused_time(ended) - paused_before, decltype(span){}, span);
    // The same time as the fee's, so that the operator's figures and its
    // line agree.
    parts_.stats.job_ended(payee, duration.count());
    parts_.developer_fee.record(duration.count(), choice.developer_job, parts_.log);
}

std::optional<JobLoop::Job> JobLoop::fetch_job(const std::string& address, Payee payee) {
    const std::uint64_t pushed_before_work = parts_.shared.pushed_height->load();
    Result<PoolWork> work =
        fetch_work(parts_.clients.work, parts_.config.pool_base_url, address, parts_.config.worker);
    // A request the stop cut off is no error of the pool's.
    if (parts_.stop.requested())
        return std::nullopt;
    parts_.stats.work_request(work.has_value(), std::chrono::steady_clock::now(),
                              std::chrono::system_clock::now());
    if (!work) {
        parts_.log.problem("fetch_work error: " + safe_text(work.error().full()) +
                           " — retrying in " + std::to_string(parts_.config.poll_interval_secs) +
                           "s");
        (void)sleep_for(parts_.stop.token(), parts_.config.poll_interval());
        return std::nullopt;
    }
    parts_.shared.pool_height->store(work->height);
    const Hash input = mining_input(batch_header(work->batch));
    parts_.log.progress(new_work_line(*work, input));
    return Job{std::move(*work), input, address, payee, pushed_before_work};
}

bool JobLoop::mine_job(Job& job) {
    // Each job gets its own stop, so a late stop meant for an old job cannot
    // touch the next one; the orderly stop asks for it too.
    ChildStop job_stop(parts_.stop.token());
    bool tip_moved = false;
    bool mined = false;
    {
        const std::jthread watcher = start_tip_watcher(job, job_stop.source(), tip_moved);
        mined = mine(job, job_stop.source());
        // The watcher ends only here: one inside a slow work request must
        // not hold back the job's block, which went to the pool the moment
        // it was found.
    }
    if (tip_moved)
        parts_.stats.job_went_stale();
    return mined;
}

std::jthread JobLoop::start_tip_watcher(const Job& job, const std::stop_source& job_stop,
                                        bool& tip_moved) {
    TipWatch watch{parts_.config.worker,
                   parts_.config.pool_base_url,
                   job.address,
                   parts_.config.poll_interval_secs,
                   job_stop,
                   parts_.shared.pushed_height,
                   job.work.height,
                   job.pushed_before_work,
                   parts_.clients.work,
                   [&stats = parts_.stats](bool succeeded) {
                       stats.work_request(succeeded, std::chrono::steady_clock::now(),
                                          std::chrono::system_clock::now());
                   },
                   parts_.shared.pool_height};
    // The watcher's stop is the job's end: asked for however the job's scope
    // is left, it asks for the job's stop, which the watcher and its poll
    // heed.
    Result<std::jthread> watcher = start_thread(
        "tip", [watch = std::move(watch), &tip_moved, this](const std::stop_token& own) {
            std::stop_source job_end = watch.job_stop;
            const std::stop_callback end_job(own, [&job_end] { job_end.request_stop(); });
            tip_moved = watch_tip(watch, parts_.log);
        });
    if (!watcher)
        fail_fatally(watcher.error());
    return std::move(*watcher);
}

bool JobLoop::mine(Job& job, const std::stop_source& job_stop) {
    const MiningWork work{job.input, job.work.block_target, job.work.share_target};
    Result<std::unique_ptr<MiningRun>> run =
        start_mining_(work, parts_.config.thread_count, job_stop, parts_.shared.hash_counts);
    if (!run)
        fail_fatally(run.error());
    parts_.stats.job_mining(hit_chances(work.block_target, work.share_target),
                            (*run)->tested_counter());
    // Written while the workers hash; shared with the share sender, so that
    // shares of this job are still sent after it ends.
    const auto submission = std::make_shared<const SubmissionTemplate>(
        std::move(job.work.batch), job.address, parts_.config.worker);

    HitPipeline::JobHits hits = hits_.open_job(submission, job.work.height, job.payee);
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
