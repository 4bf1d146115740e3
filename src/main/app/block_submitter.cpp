#include "main/app/block_submitter.hpp"

#include <algorithm>
#include <chrono>

#include "core/threads/start_thread.hpp"
#include "core/types/hex.hpp"

namespace varnholt {

void BlockSubmitter::Job::add(const Found& block) {
    (void)waiting_.push(block);
}

void BlockSubmitter::Job::close() {
    waiting_.close();
}

bool BlockSubmitter::Job::wait_until_done(std::chrono::milliseconds limit) const {
    return done_.wait_for(limit) == std::future_status::ready;
}

bool BlockSubmitter::Job::done_by(std::chrono::steady_clock::time_point time) const {
    return done_.wait_until(time) == std::future_status::ready;
}

BlockSubmitter::BlockSubmitter(const BlockSubmitterParts& parts) : parts_(parts) {}

BlockSubmitter::~BlockSubmitter() {
    finish();
}

Result<std::shared_ptr<BlockSubmitter::Job>> BlockSubmitter::start_job(
    std::shared_ptr<const SubmissionTemplate> body, std::uint64_t height, Payee payee) {
    auto job = std::make_shared<Job>();
    Result<std::jthread> thread = start_thread(
        "blocks", [this, job, body = std::move(body), height, payee](std::stop_token own) {
            submit_job(*job, {*body, height, payee}, own);
            job->finished_.set_value();
        });
    if (!thread)
        return thread.error();
    running_.push_back({std::move(*thread), job});
    return job;
}

void BlockSubmitter::reap() {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(running_, [now](const Running& running) {
        return running.job->done_by(now);  // joins it
    });
}

void BlockSubmitter::finish() {
    if (parts_.stop.requested()) {
        const auto until = std::chrono::steady_clock::now() + BLOCK_STOP_GRACE;
        const bool all_done =
            std::all_of(running_.begin(), running_.end(),
                        [until](const Running& running) { return running.job->done_by(until); });
        if (!all_done) {
            leave_.store(true);
            // Nothing else sends blocks once the miner stops.
            parts_.client.cancel();
        }
    }
    running_.clear();  // joins every one
}

void BlockSubmitter::submit_job(Job& job, const JobBlocks& blocks, const std::stop_token& own) {
    bool accepted = false;
    bool first = true;
    while (const std::optional<Found> block = job.waiting_.pop(own)) {
        if (accepted)
            hold_back(blocks, *block);
        else if (!first && parts_.stop.requested())
            leave_unsent(blocks, *block);
        else
            accepted = submit(blocks, *block);
        first = false;
    }
}

void BlockSubmitter::hold_back(const JobBlocks& blocks, const Found& block) {
    parts_.log.progress("submit: held back (h=" + std::to_string(blocks.height) +
                        " nonce=" + std::to_string(block.nonce) +
                        "): the pool accepted an earlier block of this job");
    parts_.stats.block_ended(BlockOutcome::HeldBack, blocks.payee);
}

void BlockSubmitter::leave_unsent(const JobBlocks& blocks, const Found& block) {
    parts_.log.problem(
        "submit: not sent, the miner is stopping (h=" + std::to_string(blocks.height) +
        " nonce=" + std::to_string(block.nonce) + ")");
    parts_.stats.block_ended(BlockOutcome::Failed, blocks.payee);
}

bool BlockSubmitter::submit(const JobBlocks& blocks, const Found& block) {
    const std::uint64_t height = blocks.height;
    const auto key = std::make_pair(height, block.nonce);
    {
        std::lock_guard lock(accepted_mutex_);
        if (accepted_.contains(key)) {
            parts_.log.progress("submit: skipped (already accepted h=" + std::to_string(height) +
                                " nonce=" + std::to_string(block.nonce) + ")");
            parts_.stats.block_ended(BlockOutcome::HeldBack, blocks.payee);
            return true;
        }
    }
    parts_.log.progress("BLOCK FOUND: height=" + std::to_string(height) +
                        " nonce=" + std::to_string(block.nonce) + " hash=" + to_hex(block.hash));
    const BlockTries tries{
        .height_open = [this, height] { return parts_.tip_height() <= height; },
        .leave = &leave_,
        .on_attempt = [this] { parts_.stats.progress(std::chrono::steady_clock::now()); }};
    const BlockOutcome outcome = submit_block(parts_.client, parts_.base_url, blocks.body,
                                              block.nonce, block.hash, height, parts_.log, tries);
    parts_.stats.block_ended(outcome, blocks.payee);
    if (outcome != BlockOutcome::Accepted)
        return false;
    std::lock_guard lock(accepted_mutex_);
    accepted_.insert(key);
    return true;
}

}  // namespace varnholt
