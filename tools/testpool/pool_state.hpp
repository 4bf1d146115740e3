#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/types/chain_records.hpp"

namespace varnholt::testpool {

// How many heights back a submission may still name its batch.
inline constexpr std::size_t KEPT_HEIGHTS = 16;

// A batch as it went out, kept to recognise it when it comes back.
struct SentBatch {
    std::uint64_t height = 0;
    Batch batch;
    nlohmann::json json;  // write_batch(batch)
    Hash mining_input{};
};

enum class BlockVerdict { Accepted, Duplicate, Stale };

struct BlockOutcome {
    BlockVerdict verdict = BlockVerdict::Stale;
    std::uint64_t height = 0;  // the current height after the decision
};

// The chain tip as the pool sees it. Long-polls, the height timer and fault
// delays all wait on the one condition variable, so that an advance or a stop
// wakes every one of them.
class PoolState {
  public:
    PoolState(std::uint64_t start_height, const Hash& block_target);

    [[nodiscard]] std::uint64_t height() const;
    [[nodiscard]] std::shared_ptr<const SentBatch> current() const;
    [[nodiscard]] std::vector<std::shared_ptr<const SentBatch>> recent() const;

    // Moves to the next height with a fresh batch; returns the new height.
    std::uint64_t advance();

    // Duplicate when (height, nonce) was accepted before, Stale when the
    // height is no longer current; otherwise records it and advances.
    [[nodiscard]] BlockOutcome accept_block(std::uint64_t height, std::uint64_t nonce);

    // Returns the current height once it differs from `seen`, the pool stops,
    // or `limit` passes.
    [[nodiscard]] std::uint64_t wait_for_change(std::uint64_t seen,
                                                std::chrono::milliseconds limit) const;

    // Sleeps for `duration` unless the pool stops first; false when it did.
    bool sleep(std::chrono::milliseconds duration) const;

    void stop();

  private:
    void add_batch_locked(std::uint64_t height);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    const Hash block_target_;
    std::uint64_t height_;
    std::deque<std::shared_ptr<const SentBatch>> recent_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> accepted_;
    bool stopping_ = false;
};

}  // namespace varnholt::testpool
