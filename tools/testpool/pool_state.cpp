/*
 * Keeps the push height, the work height, the batches recently sent and the blocks already
 * accepted, all under one mutex. Each change of the work height goes through move_work_locked,
 * which keeps the matching batch at the back of recent_, where current() finds it. Changes that
 * move the push height, and stop(), notify changed_ after releasing the lock, so that woken
 * waiters need not queue for it at once. Functions ending in _locked expect the caller to hold the
 * mutex already; it is not recursive, so they must not take it again.
 */
#include "testpool/pool_state.hpp"

#include <algorithm>

namespace varnholt::testpool {

PoolState::PoolState(std::uint64_t start_height, const Hash& block_target,
                     std::uint64_t known_below, std::set<SubmissionKey> accepted_before)
    : block_target_(block_target),
      push_height_(start_height),
      work_height_(start_height),
      accepted_(std::move(accepted_before)) {
    // Start 10 with 3 known below gives lowest 7, so batches 7 to 10 are made in order and 10 ends
    // up last. The subtraction is capped so that it stops at height 1 and cannot wrap; a start of
    // 0 stays 0.
    const std::uint64_t lowest =
        start_height -
        std::min<std::uint64_t>(known_below, start_height > 0 ? start_height - 1 : 0);
    for (std::uint64_t height = lowest; height <= start_height; ++height)
        move_work_locked(height);
}

std::uint64_t PoolState::push_height() const {
    const std::lock_guard lock(mutex_);
    return push_height_;
}

std::uint64_t PoolState::work_height() const {
    const std::lock_guard lock(mutex_);
    return work_height_;
}

std::shared_ptr<const SentBatch> PoolState::current() const {
    const std::lock_guard lock(mutex_);
    // The constructor's loop runs at least once and trimming keeps the newest batches, so there is
    // a last element here.
    return recent_.back();
}

std::vector<std::shared_ptr<const SentBatch>> PoolState::recent() const {
    const std::lock_guard lock(mutex_);
    return {recent_.begin(), recent_.end()};
}

std::uint64_t PoolState::advance(const ChangeNote& note) {
    std::uint64_t now = 0;
    {
        const std::lock_guard lock(mutex_);
        now = std::max(push_height_, work_height_) + 1;
        set_heights_locked(now, note);
    }
    changed_.notify_all();
    return now;
}

BlockOutcome PoolState::accept_block(std::uint64_t height, std::uint64_t nonce,
                                     const ChangeNote& note) {
    BlockOutcome outcome;
    {
        const std::lock_guard lock(mutex_);
        // Checked before the height, because accepting a block moves the work height on: the same
        // block sent again would otherwise be called stale.
        if (accepted_.contains({height, nonce})) {
            outcome = {BlockVerdict::Duplicate, work_height_};
        } else if (height != work_height_) {
            outcome = {BlockVerdict::Stale, work_height_};
        } else {
            accepted_.insert({height, nonce});
            const std::uint64_t now = std::max(push_height_, work_height_) + 1;
            set_heights_locked(now, note);
            outcome = {BlockVerdict::Accepted, now};
        }
    }
    if (outcome.verdict == BlockVerdict::Accepted)
        changed_.notify_all();
    return outcome;
}

void PoolState::set_push_height(std::uint64_t height, const ChangeNote& note) {
    {
        const std::lock_guard lock(mutex_);
        push_height_ = height;
        note(height);
    }
    changed_.notify_all();
}

void PoolState::set_work_height(std::uint64_t height, const ChangeNote& note) {
    // Nobody is notified, since no waiter's condition reads the work height.
    const std::lock_guard lock(mutex_);
    move_work_locked(height);
    note(height);
}

void PoolState::set_heights(std::uint64_t height, const ChangeNote& note) {
    {
        const std::lock_guard lock(mutex_);
        set_heights_locked(height, note);
    }
    changed_.notify_all();
}

std::uint64_t PoolState::wait_for_change(std::uint64_t seen,
                                         std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting, so a push that came before this call returns at
    // once.
    changed_.wait_for(lock, limit, [&] { return push_height_ != seen || stopping_; });
    return push_height_;
}

bool PoolState::sleep(std::chrono::milliseconds duration) const {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, duration, [&] { return stopping_; });
}

void PoolState::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
}

void PoolState::set_heights_locked(std::uint64_t height, const ChangeNote& note) {
    move_work_locked(height);
    push_height_ = height;
    note(height);
}

void PoolState::move_work_locked(std::uint64_t height) {
    // A height met again keeps its batch object (batches are derived from the
    // height alone, so a new one would be equal anyway) but moves to the back,
    // where it stays longest among the batches submissions may name.
    const auto kept = std::find_if(recent_.begin(), recent_.end(),
                                   [height](const auto& sent) { return sent->height == height; });
    std::shared_ptr<const SentBatch> batch;
    if (kept != recent_.end()) {
        // Copied out before the erase, which invalidates the iterator.
        batch = *kept;
        recent_.erase(kept);
    } else {
        batch = send_batch(height, block_target_);
    }
    recent_.push_back(std::move(batch));
    while (recent_.size() > KEPT_HEIGHTS)
        recent_.pop_front();
    work_height_ = height;
}

}  // namespace varnholt::testpool
