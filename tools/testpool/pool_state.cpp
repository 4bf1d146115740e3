#include "testpool/pool_state.hpp"

#include "core/types/batch_writer.hpp"
#include "core/types/mining_input.hpp"
#include "testpool/batch_maker.hpp"

namespace varnholt::testpool {

PoolState::PoolState(std::uint64_t start_height, const Hash& block_target)
    : block_target_(block_target), height_(start_height) {
    add_batch_locked(start_height);
}

std::uint64_t PoolState::height() const {
    const std::lock_guard lock(mutex_);
    return height_;
}

std::shared_ptr<const SentBatch> PoolState::current() const {
    const std::lock_guard lock(mutex_);
    return recent_.back();
}

std::vector<std::shared_ptr<const SentBatch>> PoolState::recent() const {
    const std::lock_guard lock(mutex_);
    return {recent_.begin(), recent_.end()};
}

std::uint64_t PoolState::advance() {
    std::uint64_t now = 0;
    {
        const std::lock_guard lock(mutex_);
        now = ++height_;
        add_batch_locked(now);
    }
    changed_.notify_all();
    return now;
}

BlockOutcome PoolState::accept_block(std::uint64_t height, std::uint64_t nonce) {
    BlockOutcome outcome;
    {
        const std::lock_guard lock(mutex_);
        if (accepted_.contains({height, nonce})) {
            outcome = {BlockVerdict::Duplicate, height_};
        } else if (height != height_) {
            outcome = {BlockVerdict::Stale, height_};
        } else {
            accepted_.insert({height, nonce});
            outcome = {BlockVerdict::Accepted, ++height_};
            add_batch_locked(height_);
        }
    }
    if (outcome.verdict == BlockVerdict::Accepted)
        changed_.notify_all();
    return outcome;
}

std::uint64_t PoolState::wait_for_change(std::uint64_t seen,
                                         std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return height_ != seen || stopping_; });
    return height_;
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

void PoolState::add_batch_locked(std::uint64_t height) {
    auto sent = std::make_shared<SentBatch>();
    sent->height = height;
    sent->batch = make_batch(height, block_target_);
    sent->json = write_batch(sent->batch);
    sent->mining_input = mining_input(batch_header(sent->batch));
    recent_.push_back(std::move(sent));
    while (recent_.size() > KEPT_HEIGHTS)
        recent_.pop_front();
}

}  // namespace varnholt::testpool
