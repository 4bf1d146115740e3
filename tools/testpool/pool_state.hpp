#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "core/types/hash.hpp"
#include "testpool/sent_batch.hpp"
#include "testpool/taken_submissions.hpp"

namespace varnholt::testpool {

// How many heights back a submission may still name its batch.
inline constexpr std::size_t KEPT_HEIGHTS = 16;

// Highest height a start option or a test may set: leaves room to advance for
// the rest of time without wrapping around.
inline constexpr std::uint64_t MAX_SET_HEIGHT = std::uint64_t{1} << 62;

enum class BlockVerdict { Accepted, Duplicate, Stale };

struct BlockOutcome {
    BlockVerdict verdict = BlockVerdict::Stale;
    std::uint64_t height = 0;  // the work height after the decision
};

// Called with the height a change produced while the change still holds the
// lock, so that its log lines come before those of any long-poll it wakes.
// It must not call back into the PoolState.
using ChangeNote = std::function<void(std::uint64_t)>;

// The chain tip as the pool sees it, in two parts that normally move together:
// the push height that long-polls announce and the work height whose batch
// work requests get. Tests pull them apart to show the miner an announcement
// that its next job does not match. Long-polls, the height timer and fault
// delays all wait on the one condition variable, so that a push or a stop
// wakes every one of them.
class PoolState {
  public:
    // `known_below` heights under the start height count as sent before,
    // and `accepted_before` as accepted, for a pool that stands in for one
    // restarted: submissions for them still find their batch, and a block
    // that pool took is a duplicate.
    PoolState(std::uint64_t start_height, const Hash& block_target, std::uint64_t known_below = 0,
              std::set<SubmissionKey> accepted_before = {});

    [[nodiscard]] std::uint64_t push_height() const;
    [[nodiscard]] std::uint64_t work_height() const;
    // The batch at the work height.
    [[nodiscard]] std::shared_ptr<const SentBatch> current() const;
    [[nodiscard]] std::vector<std::shared_ptr<const SentBatch>> recent() const;

    // Moves both heights past the higher of the two, with a fresh batch, so
    // that neither ever goes back; returns the new height.
    std::uint64_t advance(const ChangeNote& note);

    // Duplicate when (height, nonce) was accepted before, Stale when the
    // height is not the work height; otherwise records it and advances.
    // `note` runs only on acceptance.
    [[nodiscard]] BlockOutcome accept_block(std::uint64_t height, std::uint64_t nonce,
                                            const ChangeNote& note);

    // Only the push height; wakes the held long-polls.
    void set_push_height(std::uint64_t height, const ChangeNote& note);
    // Only the work height, up or down; held long-polls stay held.
    void set_work_height(std::uint64_t height, const ChangeNote& note);
    // Both, as an advance to a chosen height would.
    void set_heights(std::uint64_t height, const ChangeNote& note);

    // Returns the push height once it differs from `seen`, the pool stops,
    // or `limit` passes.
    [[nodiscard]] std::uint64_t wait_for_change(std::uint64_t seen,
                                                std::chrono::milliseconds limit) const;

    // Sleeps for `duration` unless the pool stops first; false when it did.
    bool sleep(std::chrono::milliseconds duration) const;

    void stop();

  private:
    void set_heights_locked(std::uint64_t height, const ChangeNote& note);
    void move_work_locked(std::uint64_t height);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    const Hash block_target_;
    std::uint64_t push_height_;
    std::uint64_t work_height_;
    // Oldest first; the last one is always the batch at work_height_.
    std::deque<std::shared_ptr<const SentBatch>> recent_;
    std::set<SubmissionKey> accepted_;
    bool stopping_ = false;
};

}  // namespace varnholt::testpool
