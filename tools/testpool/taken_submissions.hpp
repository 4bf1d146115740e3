#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

namespace varnholt::testpool {

// A share or block by the height of its batch and its nonce.
using SubmissionKey = std::pair<std::uint64_t, std::uint64_t>;

// The shares a pool has credited, so that one that comes again is a
// duplicate however it came: a client that resends a request whose
// connection died before the answer, or a pool restarted since the first.
// Safe from any thread.
class TakenShares {
  public:
    explicit TakenShares(std::set<SubmissionKey> taken_before = {})
        : taken_(std::move(taken_before)) {}

    // Credits the share; false when it was credited before.
    [[nodiscard]] bool take(const SubmissionKey& share) {
        const std::lock_guard lock(mutex_);
        return taken_.insert(share).second;
    }

  private:
    std::mutex mutex_;
    std::set<SubmissionKey> taken_;
};

}  // namespace varnholt::testpool
