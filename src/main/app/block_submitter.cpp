#include "main/app/block_submitter.hpp"

#include <algorithm>
#include <chrono>

#include "core/threads/start_thread.hpp"
#include "core/types/hex.hpp"

namespace varnholt {

void BlockSubmitter::Job::add(const Found& block) {
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(block);
    }
    changed_.notify_all();
}

void BlockSubmitter::Job::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool BlockSubmitter::Job::wait_until_done(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return done_; });
}

void BlockSubmitter::Job::mark_done() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
}

std::optional<Found> BlockSubmitter::Job::next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !waiting_.empty() || closed_; });
    if (waiting_.empty())
        return std::nullopt;
    const Found block = waiting_.front();
    waiting_.pop_front();
    return block;
}

BlockSubmitter::BlockSubmitter(const BlockSubmitterParts& parts) : parts_(parts) {}

BlockSubmitter::~BlockSubmitter() {
    finish();
}

Result<std::shared_ptr<BlockSubmitter::Job>> BlockSubmitter::start_job(
    std::shared_ptr<const SubmissionTemplate> body, std::uint64_t height) {
    auto job = std::make_shared<Job>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    Result<std::jthread> thread = start_thread([this, job, body = std::move(body), height, done] {
        submit_job(job, *body, height);
        done->store(true);
    });
    if (!thread)
        return thread.error();
    running_.push_back({std::move(*thread), done});
    return job;
}

void BlockSubmitter::reap() {
    for (auto it = running_.begin(); it != running_.end();) {
        if (it->done->load()) {
            it = running_.erase(it);  // joins it
        } else {
            ++it;
        }
    }
}

void BlockSubmitter::finish() {
    if (parts_.stop.requested()) {
        const auto until = std::chrono::steady_clock::now() + BLOCK_STOP_GRACE;
        const auto all_done = [this] {
            return std::all_of(running_.begin(), running_.end(),
                               [](const Running& running) { return running.done->load(); });
        };
        while (!all_done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!all_done()) {
            leave_.store(true);
            // Nothing else sends blocks once the miner stops.
            parts_.client.cancel();
        }
    }
    running_.clear();  // joins every one
}

void BlockSubmitter::submit_job(const std::shared_ptr<Job>& job, const SubmissionTemplate& body,
                                std::uint64_t height) {
    bool accepted = false;
    bool first = true;
    while (const std::optional<Found> block = job->next()) {
        if (accepted)
            hold_back(height, *block);
        else if (!first && parts_.stop.requested())
            leave_unsent(height, *block);
        else
            accepted = submit(body, height, *block);
        first = false;
    }
    job->mark_done();
}

void BlockSubmitter::hold_back(std::uint64_t height, const Found& block) {
    parts_.log.progress("submit: held back (h=" + std::to_string(height) +
                        " nonce=" + std::to_string(block.nonce) +
                        "): the pool accepted an earlier block of this job");
    parts_.stats.block_ended(BlockOutcome::HeldBack);
}

void BlockSubmitter::leave_unsent(std::uint64_t height, const Found& block) {
    parts_.log.problem("submit: not sent, the miner is stopping (h=" + std::to_string(height) +
                       " nonce=" + std::to_string(block.nonce) + ")");
    parts_.stats.block_ended(BlockOutcome::Failed);
}

bool BlockSubmitter::submit(const SubmissionTemplate& body, std::uint64_t height,
                            const Found& block) {
    const auto key = std::make_pair(height, block.nonce);
    {
        std::lock_guard lock(accepted_mutex_);
        if (accepted_.contains(key)) {
            parts_.log.progress("submit: skipped (already accepted h=" + std::to_string(height) +
                                " nonce=" + std::to_string(block.nonce) + ")");
            parts_.stats.block_ended(BlockOutcome::HeldBack);
            return true;
        }
    }
    parts_.log.progress("BLOCK FOUND: height=" + std::to_string(height) +
                        " nonce=" + std::to_string(block.nonce) + " hash=" + to_hex(block.hash));
    const BlockTries tries{
        .height_open = [this, height] { return parts_.tip_height() <= height; },
        .leave = &leave_,
        .on_attempt = [this] { parts_.stats.progress(std::chrono::steady_clock::now()); }};
    const BlockOutcome outcome = submit_block(parts_.client, parts_.base_url, body, block.nonce,
                                              block.hash, height, parts_.log, tries);
    parts_.stats.block_ended(outcome);
    if (outcome != BlockOutcome::Accepted)
        return false;
    std::lock_guard lock(accepted_mutex_);
    accepted_.insert(key);
    return true;
}

}  // namespace varnholt
